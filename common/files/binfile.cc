// binfile.cc: the file table of handle numbers 1..255 and the byte transfers at 1-based positions.
#include "files/binfile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "files/names.h"
#include "files/os.h"
#include "process/way_out.h"

namespace {

enum class file_access : unsigned char { read_write, write_only, read_only };

struct open_file {
  bool in_use = false;
  int fd = -1;
  file_access access = file_access::read_write;
  int64_t offset = 0;     // the current position, counted from 0
  int refusal = 0;        // why the open got less than read and write access (an errno), 0 when it did not
  bool created = false;   // this open made the file
  std::string path;       // as resolved, for the failure note
  std::string temporary;  // a new file's name until bin_sync_and_close gives it `path`; "" for none
};

// The file table: the one record of open files of a program; entry 0 is never used.
struct file_table {
  open_file files[handle_limit + 1];
  uint64_t writes = 0;  // writes that put bytes into a file, for as long as the program runs
};

// The one file table, made at its first use, so that it is ready even for an open made while the
// program's static objects are being made (a test helper that strace starts does that).
file_table& the_table() {
  static file_table table;
  // Every way out of the program closes them (process/way_out.h).
  static const bool joined = (join_way_out(way_out_step::file_table, bin_close_all), true);
  static_cast<void>(joined);
  return table;
}

open_file& open_handle(int handle, source_place where) {
  if (handle < 1 || handle > handle_limit || !the_table().files[handle].in_use)
    raise_error(err_bad_file_name_or_number, where);
  return the_table().files[handle];
}

int64_t offset_of(int32_t position, source_place where) {
  if (position < 1) raise_error(err_bad_record_number, where);
  return static_cast<int64_t>(position) - 1;
}

void check_count(int n, source_place where) {
  if (n < 0) raise_error(err_illegal_function_call, where);
}

void close_entry(open_file& f) {
  os_close(f.fd);
  f = open_file{};
}

// Closes `f`, and removes its file when it never got its name.
void close_discarding_new_empty(open_file& f) {
  const std::string temporary = f.temporary;
  close_entry(f);
  if (!temporary.empty()) os_remove(temporary);
}

// Why a write to `f` is refused by the access its open got (an errno), 0 when the open allows writing.
int write_refusal(const open_file& f) { return f.access == file_access::read_only ? f.refusal : 0; }

// The error of a failed transfer. A transfer the access of the open does not allow fails for the reason the
// wider access was refused: a write-protected medium or a running program's file is "Permission denied".
int transfer_errno(const open_file& f, int err) { return err == EBADF && f.refusal != 0 ? f.refusal : err; }
int transfer_error(const open_file& f, int err) {
  return os_error_number(transfer_errno(f, err), os_call::transfer);
}

// Returns the number of bytes the file supplied; the rest of `dest` is zeroed.
int read_at_offset(open_file& f, int64_t offset, void* dest, int n, source_place where) {
  if (n == 0) return 0;
  const os_transfer got = os_read_at(f.fd, offset, dest, static_cast<size_t>(n));
  if (got.err != 0) raise_about_file(f.path, transfer_errno(f, got.err), transfer_error(f, got.err), where);
  std::memset(static_cast<unsigned char*>(dest) + got.count, 0, static_cast<size_t>(n - got.count));
  f.offset = offset + got.count;
  return static_cast<int>(got.count);
}

void write_at_offset(open_file& f, int64_t offset, const void* src, int n, source_place where) {
  if (n == 0) return;
  const os_transfer put = os_write_at(f.fd, offset, src, static_cast<size_t>(n));
  f.offset = offset + put.count;
  if (put.count > 0) ++the_table().writes;
  if (put.err == 0) return;
  const int number = transfer_error(f, put.err);
  const std::string path = f.path;
  const int err = transfer_errno(f, put.err);
  if (number == err_disk_full) close_discarding_new_empty(f);
  raise_about_file(path, err, number, where);
}

// Raises "Disk full" (File too large) when a write of `f`'s `size` bytes from `offset` on would pass the
// file-size limit.
void check_size_limit(const open_file& f, int64_t offset, int64_t size, source_place where) {
  if (const int err = os_size_limit_refusal(offset + size); size > 0 && err != 0)
    raise_about_file(f.path, err, os_error_number(err, os_call::transfer), where);
}

// Raises the reason when `f` cannot be written, and reserves room for the `size` bytes from `offset` on.
void reserve(const open_file& f, int64_t offset, int64_t size, source_place where) {
  if (const int refused = write_refusal(f); refused != 0)
    raise_about_file(f.path, refused, os_error_number(refused, os_call::transfer), where);
  check_size_limit(f, offset, size, where);
  const int err = os_reserve_at(f.fd, offset, size);
  if (err != 0) raise_about_file(f.path, err, os_error_number(err, os_call::transfer), where);
}

// One open of a file that is there, in a row of them, widest access first: a refusal for lack of rights
// tries the next.
struct open_attempt {
  int flags;
  file_access access;
};
constexpr open_attempt open_attempts[] = {
    {O_RDWR, file_access::read_write},
    {O_WRONLY, file_access::write_only},
    {O_RDONLY, file_access::read_only},
};

// What a row of opens of a file that is there got: the descriptor of an ordinary file and the access it
// allows, else -1; the errno of the first open that failed, 0 when none did; and whether what is there is
// no ordinary file, which is closed again at once.
struct attempts_outcome {
  int fd = -1;
  file_access access = file_access::read_only;
  int refusal = 0;
  bool not_ordinary = false;
};

// Opens the file at `path` by the attempts from `widest` to `narrowest` access, each with `extra_flags`
// added; as a `probe`, the opens meet what real ones would, but open nothing for writing. Never waits on a
// FIFO or a device.
attempts_outcome open_by_attempts(const std::string& path, file_access widest, file_access narrowest,
                                  int extra_flags, bool probe) {
  attempts_outcome out;
  for (const auto& a : open_attempts) {
    if (a.access < widest) continue;
    if (a.access > narrowest) break;
    const int flags = a.flags | extra_flags;
    const os_opened opened = probe ? os_probe_file(path, flags) : os_open_file(path, flags);
    if (opened.fd >= 0 && opened.kind != os_entry_kind::regular) {
      os_close(opened.fd);
      out.not_ordinary = true;
      return out;
    }
    if (opened.fd >= 0) {
      out.fd = opened.fd;
      out.access = a.access;
      return out;
    }
    if (out.refusal == 0) out.refusal = -opened.fd;  // a later attempt's ENOENT would hide why it was refused
    if (!os_is_access_refusal(-opened.fd)) break;
  }
  return out;
}

// Refuses an open that cannot be made under `handle` with `name`, before anything is looked at.
void check_open_request(std::string_view name, int handle, source_place where) {
  if (handle < 1 || handle > handle_limit) raise_error(err_bad_file_name_or_number, where);
  if (the_table().files[handle].in_use) raise_error(err_file_already_open, where);
  if (name.empty()) raise_error(err_bad_file_name_or_number, where);
  if (has_wildcard(name) || name.find('\0') != std::string_view::npos) raise_bad_name(name, where);
}

// What an open of a file that must be there asks of the entry its name finds: bin_open_for_reading_if_present
// takes an absent entry, or one that is no ordinary file (a directory, a FIFO), for no file; the others find
// either an error. The opens that may create a file are open_for_writing's.
enum class open_need : unsigned char { if_present, existing };

// How open_file_entry gets its descriptor: by the rules (read-write, else write-only, else read-only); for
// reading alone; or as a probe that meets what those rules meet, and keeps the access they would get,
// without opening for writing.
enum class entry_open : unsigned char { by_the_rules, read_only, probe };

// Opens under `handle` as `how` and `need` say, and returns whether a file is open. However it is opened,
// reads through it keep the file's access time where the system lets them (O_NOATIME: this process owns the
// file or acts as if it did), so that a run that only reads leaves no trace, and a backup made after a run
// read the file has the file's times as they were before the run. A file that is missing from a directory
// that could not be listed is an access error, not absent: it may be there under another spelling.
bool open_file_entry(std::string_view name, int handle, open_need need, entry_open how, source_place where) {
  check_open_request(name, handle, where);
  const resolved_name resolved = resolve_name(name, where);
  const std::string& path = resolved.path;
  const attempts_outcome opened =
      open_by_attempts(path, how == entry_open::read_only ? file_access::read_only : file_access::read_write,
                       file_access::read_only, O_NOATIME, how == entry_open::probe);
  if (opened.fd >= 0) {
    the_table().files[handle] = open_file{true, opened.fd, opened.access, 0, opened.refusal, false, path, {}};
    return true;
  }
  const int first_err = opened.refusal;
  // A file that is there but cannot serve as one is no missing file, whatever the program does without it.
  if (opened.not_ordinary || first_err == EISDIR) {
    if (need == open_need::if_present) return false;
    raise_not_ordinary(path, where);
  }
  if (first_err == ENOENT) {
    if (resolved.unlistable)
      raise_error(err_path_file_access,
                  absolute_path(path) + ": not found, and its directory cannot be listed", where);
    if (need == open_need::if_present) return false;
    raise_about_file(path, ENOENT, err_file_not_found, where);
  }
  raise_about_file(path, first_err, os_error_number(first_err, os_call::open), where);
}

// Opens `name` under `handle` to be rewritten, as bin_open_to_rewrite says; true when the file is new.
// Whether it is new is learnt from the opens themselves (an open that finds nothing), never from a look
// before them, so that a file another program makes meanwhile is never taken for one of ours.
bool open_for_writing(std::string_view name, int handle, source_place where) {
  check_open_request(name, handle, where);
  const std::string path = resolve_name(name, where).path;
  // In place: read-write, else write-only. What is no ordinary file is refused before any byte.
  const attempts_outcome opened =
      open_by_attempts(path, file_access::read_write, file_access::write_only, 0, false);
  if (opened.not_ordinary || opened.refusal == EISDIR) raise_not_ordinary(path, where);
  if (opened.fd >= 0) {
    the_table().files[handle] = open_file{true, opened.fd, opened.access, 0, opened.refusal, false, path, {}};
    return false;
  }
  const int refusal = opened.refusal;
  // An entry that the open does not find, but a look does, is a link to nothing: a write must not create a
  // file wherever it points.
  if (refusal == ENOENT && os_entry_exists(path)) raise_not_ordinary(path, where);
  if (refusal == ENOENT) {
    std::string temporary;
    const int made = os_create_temporary(path, temporary_name_infix, os_temporary::new_file, temporary);
    if (made < 0) raise_about_file(path, -made, os_error_number(-made, os_call::open), where);
    the_table().files[handle] = open_file{true, made, file_access::read_write, 0, 0, true, path, temporary};
    return true;
  }
  raise_about_file(path, refusal, os_error_number(refusal, os_call::open), where);
}

}  // namespace

int bin_next_handle(source_place where) {
  for (int h = 1; h <= handle_limit; ++h)
    if (!the_table().files[h].in_use) return h;
  raise_error(err_too_many_files, where);
}

bool bin_open_to_rewrite(std::string_view name, int handle, source_place where) {
  return open_for_writing(name, handle, where);
}

bool bin_open_for_reading_if_present(std::string_view name, int handle, source_place where) {
  return open_file_entry(name, handle, open_need::if_present, entry_open::read_only, where);
}

void bin_open_for_reading(std::string_view name, int handle, source_place where) {
  open_file_entry(name, handle, open_need::existing, entry_open::read_only, where);
}

int bin_read_start_if_readable(std::string_view name, void* dest, int n, source_place where) {
  check_count(n, where);
  std::memset(dest, 0, static_cast<size_t>(n));
  if (name.empty() || has_wildcard(name) || name.find('\0') != std::string_view::npos) return -1;
  const std::string path = resolve_name(name, where).path;
  const attempts_outcome opened =
      open_by_attempts(path, file_access::read_only, file_access::read_only, O_NOATIME, false);
  // Another user's link is no file that cannot be read: what decides a run's writes is never read through it.
  if (opened.refusal == os_foreign_link) raise_about_file(path, opened.refusal, err_path_file_access, where);
  if (opened.fd < 0) return -1;
  const os_transfer got = os_read_at(opened.fd, 0, dest, static_cast<size_t>(n));
  os_close(opened.fd);
  if (got.err != 0) {
    std::memset(dest, 0, static_cast<size_t>(n));
    return -1;
  }
  return static_cast<int>(got.count);
}

void bin_open_as(std::string_view name, int handle, open_mode mode, source_place where) {
  open_file_entry(name, handle, open_need::existing,
                  mode == open_mode::dry_run ? entry_open::probe : entry_open::by_the_rules, where);
}

void bin_prepare_write(int handle, int64_t size, source_place where) {
  reserve(open_handle(handle, where), 0, size, where);
}

void bin_reserve_at(int handle, int32_t position, int n, source_place where) {
  open_file& f = open_handle(handle, where);
  const int64_t offset = offset_of(position, where);
  check_count(n, where);
  reserve(f, offset, n, where);
}

bool bin_can_read(int handle, source_place where) {
  return open_handle(handle, where).access != file_access::write_only;
}

void bin_check_size_limit(int handle, int32_t position, int n, source_place where) {
  const open_file& f = open_handle(handle, where);
  const int64_t offset = offset_of(position, where);
  check_count(n, where);
  check_size_limit(f, offset, n, where);
}

void bin_check_writable(int handle, source_place where) {
  open_file& f = open_handle(handle, where);
  int err = write_refusal(f);
  if (err == 0) err = os_write_access(f.path);
  if (err != 0) raise_about_file(f.path, err, os_error_number(err, os_call::transfer), where);
}

void bin_sync_and_close(int handle, source_place where) {
  open_file& f = open_handle(handle, where);
  const std::string path = f.path;
  const std::string temporary = f.temporary;
  const bool created = f.created;
  int err = os_sync(f.fd);
  const int close_err = os_close_checked(f.fd);
  f = open_file{};
  if (err == 0) err = close_err;
  if (err != 0) {
    if (!temporary.empty()) os_remove(temporary);
    raise_about_file(path, err, os_error_number(err, os_call::transfer), where);
  }
  // Only a file that is whole on the medium gets its name, so that it appears whole or not at all.
  if (!temporary.empty()) {
    err = os_rename_not_replacing(temporary, path);
    if (err != 0) {
      os_remove(temporary);
      raise_about_file(path, err, os_error_number(err, os_call::open), where);
    }
  }
  if (created) err = os_sync_directory(directory_of(path));
  if (err != 0) raise_about_file(path, err, os_error_number(err, os_call::transfer), where);
}

void bin_close_discarding_new_empty(int handle) {
  if (handle < 1 || handle > handle_limit || !the_table().files[handle].in_use) return;
  close_discarding_new_empty(the_table().files[handle]);
}

bin_handle_guard::~bin_handle_guard() { bin_close(handle); }

int bin_read_at(int handle, int32_t position, void* dest, int n, source_place where) {
  open_file& f = open_handle(handle, where);
  const int64_t offset = offset_of(position, where);
  check_count(n, where);
  return read_at_offset(f, offset, dest, n, where);
}

int64_t bin_length(int handle, source_place where) {
  const open_file& f = open_handle(handle, where);
  const int64_t size = os_descriptor_size(f.fd);
  if (size < 0)
    raise_about_file(f.path, static_cast<int>(-size),
                     os_error_number(static_cast<int>(-size), os_call::transfer), where);
  return size;
}

void bin_write_at(int handle, int32_t position, const void* src, int n, source_place where) {
  open_file& f = open_handle(handle, where);
  const int64_t offset = offset_of(position, where);
  check_count(n, where);
  write_at_offset(f, offset, src, n, where);
}

void bin_read_next(int handle, void* dest, int n, source_place where) {
  open_file& f = open_handle(handle, where);
  check_count(n, where);
  read_at_offset(f, f.offset, dest, n, where);
}

uint64_t bin_writes_made() { return the_table().writes; }

std::string bin_note_path(int handle, source_place where) {
  return absolute_path(open_handle(handle, where).path);
}

void bin_close(int handle) {
  if (handle < 1 || handle > handle_limit || !the_table().files[handle].in_use) return;
  close_entry(the_table().files[handle]);
}

void bin_close_all() {
  for (int h = 1; h <= handle_limit; ++h) bin_close(h);
}
