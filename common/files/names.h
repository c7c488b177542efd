// names.h: how the file names the programs use become paths, and how a failure names its file. A name uses
// backslashes or slashes as separators; each component is found as typed, else upper-cased, else as the one
// entry that differs only in letter case, so that the tools find their files on a case-sensitive file
// system. Also the game directory a host names on the command line.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

// `text` with the letters a..z made upper case, every other byte kept.
std::string ascii_upper(std::string_view text);
// True when `name` holds a wildcard, * or ?.
bool has_wildcard(std::string_view name);

// A name as a path of this file system.
struct resolved_name {
  std::string path;  // the components found as they are spelt on disk; missing ones upper-cased
  bool unlistable;   // a component was missing from a directory that could not be listed
};

// Resolves `name` by the rules above. Several entries that differ only in case, and none spelt as typed,
// raise "Path/File access error": picking one would edit a directory the host may not mean. A component the
// system cannot look for (in a directory that may not be searched, say) raises the reason it gives.
resolved_name resolve_name(std::string_view name, source_place where = source_place::current());

// The game directory `typed` names, resolved, with a trailing '/'; "" for "". Raises "Path not found" when
// it is missing or no directory, and the reason the system gives when it cannot look.
std::string game_directory(std::string_view typed, source_place where = source_place::current());

// The directory part of `path` with its '/', "" for a name in the current directory; and the name after it.
std::string directory_of(const std::string& path);
std::string base_name_of(const std::string& path);

// The directory `dir` ("" for the current one) as an absolute path without a trailing '/', as a note names
// it: quoted (base/quote.h) when it holds a byte a terminal would act on.
std::string absolute_dir(const std::string& dir);
// `path` with its directory made absolute, as a note names a file, quoted as absolute_dir is.
std::string absolute_path(const std::string& path);
// Raises `number` about the file at `path` for errno `err`: "PATH: reason", or "NAME: No such file in DIR"
// (or "PATH: No such directory") for one that is not there.
[[noreturn]] void raise_about_file(const std::string& path, int err, int number, source_place where);
// Raises "Bad file name" for `name`, quoted (a NUL byte spelt \0), so that the note stays one line.
[[noreturn]] void raise_bad_name(std::string_view name, source_place where);
// What a note says, after the path, of an entry that is there but no ordinary file (a directory, a FIFO, a
// device, a link to nothing).
inline constexpr std::string_view not_ordinary_note = ": not an ordinary file";
// Raises "Path/File access error" about the entry at `path`, which is there but no ordinary file.
[[noreturn]] void raise_not_ordinary(const std::string& path, source_place where);
