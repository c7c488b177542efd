// backup.cc: naming backups and making them: a copy under a temporary name in the file's own directory,
// synced with the file's mode and times, then renamed to the backup's name, so that a backup under its name
// is always whole; the backups of one run's files are all copied before any is renamed, so that they are
// made all or none.
#include "files/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "files/names.h"
#include "files/os.h"
#include "process/signals.h"

namespace {

constexpr size_t copy_block = size_t{64} * 1024;
// Numbers taken by others between a look and a rename: past this many the directory is not settling.
constexpr int numbered_attempts = 1000;
// Digits a backup number is read with; a longer one cannot be counted past and is left alone.
constexpr size_t most_number_digits = 18;

// The number of a numbered backup of `base` that `entry` names, 0 when it names none.
uint64_t backup_number_in(const std::string& entry, const std::string& base) {
  const size_t head = base.size() + numbered_backup_head.size();
  if (entry.size() <= head + numbered_backup_tail.size() || entry.compare(0, base.size(), base) != 0 ||
      entry.compare(base.size(), numbered_backup_head.size(), numbered_backup_head) != 0 ||
      entry.compare(entry.size() - numbered_backup_tail.size(), numbered_backup_tail.size(),
                    numbered_backup_tail) != 0)
    return 0;
  const std::string digits = entry.substr(head, entry.size() - numbered_backup_tail.size() - head);
  if (digits.size() > most_number_digits || digits[0] == '0') return 0;
  uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

[[noreturn]] void raise_backup_failure(const std::string& backup, const std::string& reason, int number,
                                       source_place where) {
  raise_error(number, absolute_path(backup) + std::string(backup_failure_middle) + reason, where);
}
// A fault of the backup itself: errno `err` of a call of kind `call` on it.
[[noreturn]] void raise_about_backup(const std::string& backup, int err, os_call call, source_place where) {
  raise_backup_failure(backup, os_reason(err), os_error_number(err, call), where);
}
// A fault of the file being backed up.
[[noreturn]] void raise_about_original(const std::string& backup, const std::string& path, int err,
                                       os_call call, source_place where) {
  raise_backup_failure(backup, absolute_path(path) + ": " + os_reason(err), os_error_number(err, call),
                       where);
}

// Closes a descriptor on every way out of the copy.
struct descriptor_guard {
  int fd;
  explicit descriptor_guard(int f) : fd(f) {}
  descriptor_guard(const descriptor_guard&) = delete;
  descriptor_guard& operator=(const descriptor_guard&) = delete;
  ~descriptor_guard() {
    if (fd >= 0) os_close(fd);
  }
};

// The file to back up, open for reading, and what the copy must carry; `fd` -1 when there is no such file.
struct backup_source {
  int fd = -1;
  os_file_facts facts{};
};

// Opens the file at `path` to copy it; raises what stops a backup at the file itself.
backup_source open_source(const std::string& path, const std::string& backup, source_place where) {
  backup_source source;
  const int fd = os_open_to_copy(path);
  if (fd == -ENOENT) return source;
  if (fd < 0) raise_about_original(backup, path, -fd, os_call::open, where);
  source.fd = fd;
  const int err = os_file_facts_of(fd, source.facts);
  if (err != 0 || !source.facts.regular) {
    os_close(fd);
    if (err != 0) raise_about_original(backup, path, err, os_call::transfer, where);
    raise_backup_failure(backup, absolute_path(path) + std::string(backup_not_ordinary), err_path_file_access,
                         where);
  }
  return source;
}

// Raises what the copy of `source` would meet part-way for the file-size limit, so that a backup the limit
// would cut is not begun.
void check_copy_fits(const backup_source& source, const std::string& backup, source_place where) {
  const int64_t size = os_descriptor_size(source.fd);
  if (const int err = size > 0 ? os_size_limit_refusal(size) : 0; err != 0)
    raise_about_backup(backup, err, os_call::transfer, where);
}

// The end of a range that runs to the end of the file, however long it is.
constexpr int64_t to_the_end = INT64_MAX;

// Copies the bytes of `source` from `from` up to `to` (or to the end of the file, when it comes first) into
// `copy` at the same offsets; returns 0 or the errno, and sets `of_original` when the fault was the
// original's.
int copy_range(const backup_source& source, int copy, int64_t from, int64_t to,
               std::vector<unsigned char>& block, bool& of_original) {
  for (int64_t offset = from; offset < to;) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(to - offset, static_cast<int64_t>(block.size())));
    const os_transfer got = os_read_at(source.fd, offset, block.data(), want);
    if (got.err != 0) {
      of_original = true;
      return got.err;
    }
    if (got.count == 0) break;
    const os_transfer put = os_write_at(copy, offset, block.data(), static_cast<size_t>(got.count));
    if (put.err != 0) return put.err;
    offset += got.count;
  }
  return 0;
}

// Copies the bytes of `source` into `copy` and leaves its holes holes, as `cp` does: only the ranges that
// hold data are read and written, and the copy is given the length of the file, so that a sparse file's
// backup takes no more room on the disk than the file. Where the file system cannot tell where the holes
// are, everything from there on is copied. Returns as copy_range.
int copy_keeping_holes(const backup_source& source, int copy, bool& of_original) {
  std::vector<unsigned char> block(copy_block);
  for (int64_t offset = 0;;) {
    const int64_t data = os_next_data(source.fd, offset);
    if (data == -ENXIO) break;  // nothing but a hole up to the end
    const int64_t hole = data < 0 ? data : os_next_hole(source.fd, data);
    if (hole < 0) return copy_range(source, copy, offset, to_the_end, block, of_original);
    if (const int err = copy_range(source, copy, data, hole, block, of_original); err != 0) return err;
    if (hole <= data) break;  // the file ended meanwhile
    offset = hole;
  }
  const int64_t length = os_descriptor_size(source.fd);
  if (length < 0) {
    of_original = true;
    return static_cast<int>(-length);
  }
  return os_extend_to(copy, length);
}

// Copies `source` into `copy` (its holes kept), gives it the facts and syncs it; returns 0 or the errno, and
// sets `of_original` when the fault was the original's.
int copy_whole(const backup_source& source, int copy, bool& of_original) {
  if (const int err = copy_keeping_holes(source, copy, of_original); err != 0) return err;
  if (const int err = os_take_facts(copy, source.facts); err != 0) return err;
  return os_sync(copy);
}

// Where the backup of the file at `path` goes by `settings`, found with one listing of its directory at
// the most: "existing" is decided as numbered or simple.
struct backup_target {
  backup_kind kind;  // none, numbered or simple
  uint64_t number;   // a numbered backup's number
  std::string path;  // "" for none
};

backup_target target_for(const backup_settings& settings, const std::string& path) {
  if (settings.kind == backup_kind::none) return {backup_kind::none, 0, {}};
  const uint64_t highest = settings.kind == backup_kind::simple ? 0 : highest_backup_number(path);
  if (settings.kind == backup_kind::simple || (settings.kind == backup_kind::existing && highest == 0))
    return {backup_kind::simple, 0, path + usable_backup_suffix(settings.suffix)};
  return {backup_kind::numbered, highest + 1, numbered_backup_path(path, highest + 1)};
}

// Puts the whole copy at `temporary` under the name `target` gives: a numbered one under the next number no
// entry holds, which `target` then names. Returns 0 or the errno.
int put_numbered_in_place(const std::string& temporary, const std::string& path, backup_target& target) {
  for (int attempt = 0;; ++attempt) {
    const int err = os_rename_not_replacing(temporary, target.path);
    if (err != EEXIST || attempt == numbered_attempts) return err;
    // Taken since the listing: past it, and past any other that has appeared.
    target.number = std::max(target.number, highest_backup_number(path)) + 1;
    target.path = numbered_backup_path(path, target.number);
  }
}

// A backup whole on the medium under its temporary name, and what giving it its name did.
struct staged_backup {
  std::string path;       // the file backed up, as resolved
  backup_target target;   // where the backup goes
  std::string temporary;  // the copy's name until it gets its own; "" when there is no file to back up
  bool named = false;     // the copy is under the backup's name
  // A simple backup that took the place of an older one: the older one is under `temporary` now, and goes
  // only once every backup of the run has its name.
  bool displaced = false;
  // A simple backup put over an older one where the file system cannot swap two entries: the older one is
  // gone, and this one stays whatever happens next.
  bool replaced = false;
};

// Copies the file `name` whole under a temporary name beside it, as the backup `settings` ask for; raises,
// with nothing of the copy left, when it cannot be made.
staged_backup stage_backup(const backup_settings& settings, std::string_view name, source_place where) {
  staged_backup staged;
  staged.path = resolve_name(name, where).path;
  staged.target = target_for(settings, staged.path);
  const std::string& path = staged.path;
  const backup_source source = open_source(path, staged.target.path, where);
  if (source.fd < 0) return staged;
  const descriptor_guard source_guard{source.fd};
  check_copy_fits(source, staged.target.path, where);

  std::string temporary;
  const int copy = os_create_temporary(path, backup_temporary_infix, os_temporary::private_copy, temporary);
  if (copy < 0) raise_about_backup(staged.target.path, -copy, os_call::open, where);
  bool of_original = false;
  int err = copy_whole(source, copy, of_original);
  const int close_err = os_close_checked(copy);
  if (err == 0) err = close_err;
  if (err != 0) {
    os_remove(temporary);  // ours, and no backup
    if (of_original) raise_about_original(staged.target.path, path, err, os_call::transfer, where);
    raise_about_backup(staged.target.path, err, os_call::transfer, where);
  }
  staged.temporary = temporary;
  return staged;
}

// Gives the staged copy its backup's name: a numbered one the next free number, a simple one the place of
// any older one, which is kept under the copy's temporary name until the run's backups are all named (a
// directory there is refused as a rename over it would be). Returns 0 or the errno.
int name_backup(staged_backup& staged) {
  if (staged.target.kind == backup_kind::numbered) {
    const int err = put_numbered_in_place(staged.temporary, staged.path, staged.target);
    staged.named = err == 0;
    return err;
  }
  for (int attempt = 0;; ++attempt) {
    int err = os_rename_exchange(staged.temporary, staged.target.path);
    if (err == 0) {
      staged.named = staged.displaced = true;
      if (!os_is_directory_entry(staged.temporary)) return 0;
      os_rename_exchange(staged.temporary, staged.target.path);
      staged.named = staged.displaced = false;
      return EISDIR;
    }
    if (err == ENOENT) {
      // No older backup: the name is free unless one appears meanwhile, which the next turn swaps out.
      err = os_rename_not_replacing(staged.temporary, staged.target.path);
      if (err == EEXIST && attempt < numbered_attempts) continue;
      staged.named = err == 0;
      return err;
    }
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    // No swap here (a network file system, say): the older backup is replaced at once.
    err = os_rename_replacing(staged.temporary, staged.target.path);
    staged.named = staged.replaced = err == 0;
    return err;
  }
}

// Undoes what stage_backup and name_backup did for a run that fails: removes the copy, and puts an older
// simple backup it displaced back under its name. Only files this run made are removed.
void discard_backup(staged_backup& staged) {
  if (staged.temporary.empty() || staged.replaced) return;
  if (staged.displaced && os_rename_exchange(staged.temporary, staged.target.path) != 0) return;
  os_remove(staged.named && !staged.displaced ? staged.target.path : staged.temporary);
  staged.temporary.clear();
}

}  // namespace

std::string usable_backup_suffix(std::string_view given) {
  if (given.empty() || given.find('/') != std::string_view::npos) return std::string(default_backup_suffix);
  return std::string(given);
}

std::string numbered_backup_path(const std::string& path, uint64_t number) {
  return path + std::string(numbered_backup_head) + std::to_string(number) +
         std::string(numbered_backup_tail);
}

uint64_t highest_backup_number(const std::string& path) {
  const std::string dir = directory_of(path);
  const std::string base = base_name_of(path);
  std::vector<std::string> names;
  if (os_list_directory(dir.empty() ? "." : dir, names) != 0) return 0;
  uint64_t highest = 0;
  for (const std::string& entry : names) {
    const uint64_t number = backup_number_in(entry, base);
    if (number > highest) highest = number;
  }
  return highest;
}

std::vector<std::string> make_backups(std::span<const file_backup> backups, source_place where) {
  std::vector<staged_backup> staged;
  staged.reserve(backups.size());
  try {
    // Every copy whole before any has its name, so that a failure leaves the older backups as they were.
    for (const file_backup& backup : backups)
      staged.push_back(backup.settings.kind == backup_kind::none
                           ? staged_backup{}
                           : stage_backup(backup.settings, backup.name, where));
    for (staged_backup& backup : staged) {
      if (backup.temporary.empty()) continue;
      if (const int err = name_backup(backup); err != 0)
        raise_about_backup(backup.target.path, err, os_call::open, where);
    }
  } catch (...) {
    for (staged_backup& backup : staged) discard_backup(backup);
    throw;
  }
  // All named: the older simple backups go, and the new entries must reach the medium too.
  std::vector<std::string> made;
  for (const staged_backup& backup : staged) {
    made.push_back(backup.temporary.empty() ? std::string() : backup.target.path);
    if (backup.displaced) os_remove(backup.temporary);
  }
  std::vector<std::string> synced;
  for (const staged_backup& backup : staged) {
    if (backup.temporary.empty()) continue;
    const std::string dir = directory_of(backup.path);
    if (std::find(synced.begin(), synced.end(), dir) != synced.end()) continue;
    synced.push_back(dir);
    if (const int err = os_sync_directory(dir); err != 0)
      raise_about_backup(backup.target.path, err, os_call::transfer, where);
  }
  return made;
}

std::string make_backup(const backup_settings& settings, std::string_view name, source_place where) {
  const file_backup backup{settings, std::string(name)};
  return make_backups({&backup, 1}, where).front();
}

void check_backup(const backup_settings& settings, std::string_view name, source_place where) {
  if (settings.kind == backup_kind::none) return;
  const std::string path = resolve_name(name, where).path;
  const backup_target target = target_for(settings, path);
  const backup_source source = open_source(path, target.path, where);
  if (source.fd < 0) return;
  {
    const descriptor_guard source_guard{source.fd};
    check_copy_fits(source, target.path, where);
  }
  const std::string dir = directory_of(path);
  if (const int err = os_write_access(dir.empty() ? "." : dir); err != 0)
    raise_about_backup(target.path, err, os_call::open, where);
  if (const int err = os_entry_status(target.path); err == ENAMETOOLONG)
    raise_about_backup(target.path, err, os_call::open, where);
  if (target.kind == backup_kind::simple && os_is_directory_entry(target.path))
    raise_about_backup(target.path, EISDIR, os_call::open, where);
}

void back_up_before_first_write(file_backup& backup, source_place where) {
  back_up_together({&backup, 1}, where);
}

void back_up_together(std::span<file_backup> backups, source_place where) {
  std::vector<file_backup*> due;
  for (file_backup& backup : backups)
    if (!backup.done && backup.settings.kind != backup_kind::none) due.push_back(&backup);
  if (due.empty()) return;
  if (due.front()->dry_run) {
    for (const file_backup* backup : due) check_backup(backup->settings, backup->name, where);
  } else {
    std::vector<file_backup> copies;
    copies.reserve(due.size());
    for (const file_backup* backup : due) copies.push_back(*backup);
    // Blocked only for the copies: a hold of the caller's (the files it writes next) is not let go here.
    signal_block block = signals_block(signals_held_while_writing());
    try {
      const std::vector<std::string> made = make_backups(copies, where);
      for (size_t i = 0; i < due.size(); ++i) due[i]->made = made[i];
    } catch (...) {
      signals_unblock(block);
      throw;
    }
    signals_unblock(block);
  }
  for (file_backup* backup : due) backup->done = true;
}
