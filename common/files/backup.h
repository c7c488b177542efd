// backup.h: backups of a file that a run is about to rewrite in place, chosen as cp(1)'s --backup chooses
// them: how a backup is named, and the making of one, a whole copy of the file with its mode and times that
// is on the medium, under its name, before the run's first write to the file.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "files/names.h"

// Which backups a run makes: none; numbered ones (NAME.~1~, NAME.~2~, ...); numbered ones of a file that
// has some already and a simple one of any other; or a simple one (NAME~), which replaces an older one.
enum class backup_kind : unsigned char { none, numbered, existing, simple };

// The names of the kinds as a host gives them, two a kind, in the order a refusal lists them.
struct backup_kind_name {
  std::string_view name;
  backup_kind kind;
};
inline constexpr backup_kind_name backup_kind_names[] = {
    {"none", backup_kind::none},         {"off", backup_kind::none},          {"simple", backup_kind::simple},
    {"never", backup_kind::simple},      {"existing", backup_kind::existing}, {"nil", backup_kind::existing},
    {"numbered", backup_kind::numbered}, {"t", backup_kind::numbered},
};

// The suffix of a simple backup when the host names none.
inline constexpr std::string_view default_backup_suffix = "~";
// A numbered backup's name: the file's name, the head, the number, the tail ("RESOURCE.PLN.~3~").
inline constexpr std::string_view numbered_backup_head = ".~";
inline constexpr std::string_view numbered_backup_tail = "~";

// What a run backs up, read from its command line (frame/command_line.h).
struct backup_settings {
  backup_kind kind = backup_kind::none;
  std::string suffix = std::string(default_backup_suffix);
  bool verbose = false;  // name each backup made on standard error, as cp -v does
};

// A file a run rewrites in place, how it is backed up, and whether that is done: the record the frame's
// back_up_before_first_write keeps for each such file of a run.
struct file_backup {
  backup_settings settings;
  std::string name;      // as the run opens the file: "DIR/RESOURCE.PLN"
  bool dry_run = false;  // only ask whether the backup could be made
  bool done = false;
  std::string made{};  // the path of the backup made, until the frame has named it (name_backup_made)
};

// The note of a backup that cannot be made, after the backup's path: "/srv/game1/RESOURCE.PLN~: backup not
// made: No space left on device", or, for a fault of the file itself, its path and the reason
// ("...: backup not made: /srv/game1/RESOURCE.PLN: Permission denied") or backup_not_ordinary.
inline constexpr std::string_view backup_failure_middle = ": backup not made: ";
inline constexpr std::string_view backup_not_ordinary = not_ordinary_note;
// The name a backup is made under until it is whole: ".NAME" followed by this and six characters.
inline constexpr std::string_view backup_temporary_infix = ".backup-";

// `given` as a simple backup's suffix: the default in place of an empty one or one holding a '/', which
// would not name a file beside the original.
std::string usable_backup_suffix(std::string_view given);

// The numbered backup `number` of the file at `path`: "PATH.~N~".
std::string numbered_backup_path(const std::string& path, uint64_t number);
// The highest N of the numbered backups beside the file at `path` (entries "NAME.~N~", N a decimal number
// without leading zeros); 0 when there is none or the directory cannot be listed.
uint64_t highest_backup_number(const std::string& path);

// Makes the backup of the file `name` (found as the file services find it) by `settings`: copies every
// byte, gives the copy the file's mode and times (and its owner where this process may), syncs it, puts it
// under its name and syncs the directory. A simple backup replaces an older one only once it is whole; a
// numbered one never replaces anything. Returns the backup's path; "" when the settings ask for none or no
// file of that name exists. Raises, with a note naming the backup, when it cannot be made (a copy that would
// pass the file-size limit before its first byte); then nothing of it is left and nothing else is changed.
std::string make_backup(const backup_settings& settings, std::string_view name,
                        source_place where = source_place::current());

// Makes the backups of several files of one run (a save's two) as make_backup makes one, but together:
// every copy is made whole under its temporary name before any of them gets its name, so that a failure
// (a disk that fills at the second copy) leaves none of them made and every older backup where it was,
// numbered ones never naming different runs, simple ones never of different runs either (where the file
// system can swap two entries; elsewhere a simple backup that got its name stays). Returns each backup's
// path, "" where none is made.
std::vector<std::string> make_backups(std::span<const file_backup> backups,
                                      source_place where = source_place::current());

// A dry run's stand-in for make_backup: raises what make_backup would for a reason that can be known without
// writing (a file it cannot read or that is no ordinary file, a copy that would pass the file-size limit, a
// directory that takes no new entry, a backup's name too long for the file system, a simple backup's name
// held by a directory); creates and changes nothing.
void check_backup(const backup_settings& settings, std::string_view name,
                  source_place where = source_place::current());

// Called just before each write of a run to the file of `backup`: the first time, makes its backup
// (make_backup) with the signals that signals_hold holds blocked, so that an interrupt leaves no half-made
// copy behind, and keeps its path in `made`; a dry run asks check_backup instead, so that it stops where the
// real run's backup would. Later calls, and settings that ask for no backup, do nothing.
void back_up_before_first_write(file_backup& backup, source_place where = source_place::current());
// As back_up_before_first_write for the files of one run that are written together (a save's two): their
// backups are made together (make_backups), so that a failure makes none of them.
void back_up_together(std::span<file_backup> backups, source_place where = source_place::current());
