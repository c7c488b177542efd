// binfile.h: byte-addressed files under handle numbers 1..255, 1-based positions, and the directory lookup.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

inline constexpr int handle_limit = 255;

// The lowest handle number from 1 up that no open file holds; taking it reserves nothing.
int bin_next_handle(source_place where = source_place::current());

// Opens `name` under `handle`: read-write, else write-only, else read-only; creates an absent file,
// never shortens.
void bin_open(std::string_view name, int handle, source_place where = source_place::current());
// Opens the ordinary file `name` under `handle` as bin_open does, but never creates one: false, with
// nothing opened, when no ordinary file of that name exists (none at all, or a directory, say).
bool bin_open_if_present(std::string_view name, int handle, source_place where = source_place::current());
// As bin_open_if_present for a file that must exist: raises "File not found" when it does not.
void bin_open_existing(std::string_view name, int handle, source_place where = source_place::current());

// As bin_open_existing, but for reading alone: nothing is created, written or changed.
void bin_open_for_reading(std::string_view name, int handle, source_place where = source_place::current());
// As bin_open_if_present, but for reading alone: false, with nothing opened, when the file is not there.
bool bin_open_for_reading_if_present(std::string_view name, int handle,
                                     source_place where = source_place::current());
// True when the open under `handle` created its file.
bool bin_created(int handle, source_place where = source_place::current());
// Before the first byte of a write: raises the reason when the file under `handle` cannot be written, and
// reserves room for its first `size` bytes where the file system can, so that a full disk fails here.
void bin_prepare_write(int handle, int64_t size, source_place where = source_place::current());
// Raises what the first write to the file under `handle` would meet for want of access (a file the open
// could only read, a file or a medium the program may not write), without writing: a dry run's stand-in
// for its writes, so that it stops where a real run would.
void bin_check_writable(int handle, source_place where = source_place::current());
// Flushes the file under `handle` to the medium (and its directory, when the open created it), then closes
// it; raises what the flush or the close reports.
void bin_sync_and_close(int handle, source_place where = source_place::current());
// Closes the file under `handle`, and removes it when its open created it and it is still empty: a failed
// write of ours leaves no empty file behind that later runs would read as data.
void bin_close_discarding_new_empty(int handle);

// Takes an exclusive flock on directory `dir` ("" for the current one), waiting while another program holds
// it, so that two runs never write one game's files at once; held until bin_close_all. Creates nothing.
void dir_lock(std::string_view dir, source_place where = source_place::current());
// The game directory `typed` names, resolved as resolve_path does, with a trailing '/'; "" for "". Raises
// "Path not found" when it is missing or no directory.
std::string game_directory(std::string_view typed, source_place where = source_place::current());

// Records what the failure about to be raised at `where` was about ("/srv/game1/TALVOR.HST: Read-only file
// system"); the file services do it for every failure about a file.
void note_file_failure(std::string text, source_place where);
// The note recorded for a failure raised at `where`, or "" when the last note was for another raise.
std::string file_failure_note(source_place where);

// Closes its handle when it goes out of scope, so that a file is closed on every way out of a step.
struct bin_handle_guard {
  int handle;
  explicit bin_handle_guard(int h) : handle(h) {}
  bin_handle_guard(const bin_handle_guard&) = delete;
  bin_handle_guard& operator=(const bin_handle_guard&) = delete;
  ~bin_handle_guard();
};

// Reads n bytes at 1-based `position`; bytes past the end of the file read as 0. Advances the current
// position.
void bin_read_at(int handle, int32_t position, void* dest, int n,
                 source_place where = source_place::current());
// Writes n bytes at 1-based `position`, extending the file; a short write closes the file and raises
// "Disk full".
void bin_write_at(int handle, int32_t position, const void* src, int n,
                  source_place where = source_place::current());
// As bin_read_at / bin_write_at, at the current position.
void bin_read_next(int handle, void* dest, int n, source_place where = source_place::current());
void bin_write_next(int handle, const void* src, int n, source_place where = source_place::current());

// The length in bytes of the file under `handle`, as it stands now.
int64_t bin_length(int handle, source_place where = source_place::current());
// The file under `handle` as a note names it: the path it was opened by, its directory made absolute.
std::string bin_note_path(int handle, source_place where = source_place::current());

// The current position of an open file, 1-based (1 right after the open).
int64_t bin_current_position(int handle, source_place where = source_place::current());

// Closes the file under `handle`; a number that names no open file is ignored.
void bin_close(int handle);
// Closes every open file (program end, fatal report).
void bin_close_all();

// The bare name of the first ordinary, non-hidden file matching `pattern` (may hold * and ?), or "".
std::string dir_lookup(std::string_view pattern, source_place where = source_place::current());

// `text` with the letters a..z made upper case, every other byte kept.
std::string ascii_upper(std::string_view text);

// The file-system path for a name: backslashes as separators, each component taken as given, else
// upper-cased, else as the one entry that differs only in letter case (several: "Path/File access error");
// missing ones are upper-cased.
std::string resolve_path(std::string_view name, source_place where = source_place::current());
