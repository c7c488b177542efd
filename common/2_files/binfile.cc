// binfile.cc: the file table of handle numbers 1..255, the byte transfers at 1-based positions, name
// resolution and the directory lookup. A name is found as given, else upper-cased, else as the one entry
// that differs only in letter case, so that the tools find their files on a case-sensitive file system.
#include "binfile.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "error.h"
#include "os.h"

namespace {

enum class file_access : unsigned char { read_write, write_only, read_only };

struct open_file {
  bool in_use = false;
  int fd = -1;
  file_access access = file_access::read_write;
  int64_t offset = 0;    // the current position, counted from 0
  int refusal = 0;       // why the open got less than read and write access (an errno), 0 when it did not
  bool created = false;  // this open made the file
  std::string path;      // as resolved, for the failure note
};

// What the last failure raised by the file services was about, for the line that names it after the
// fatal report; `where` pairs it with the raise.
struct failure_note {
  std::string text;
  source_place where;
};

// The file table: the one record of open files of a program; entry 0 is never used.
struct file_table {
  open_file files[handle_limit + 1];
  int lock_fd = -1;  // the directory whose flock this program holds
  failure_note note;
};

file_table table;

constexpr int32_t last_position = 2147483647;

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Backslashes as the directory separator of this platform; letter case as given.
std::string path_form(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  return true;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// `dir` ("" for the current directory) as an absolute path, for a note a host can act on.
std::string absolute_dir(const std::string& dir) {
  std::string out = os_absolute_directory(dir.empty() ? std::string(".") : dir);
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// `path` with its directory made absolute.
std::string absolute_path(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return absolute_dir("") + "/" + path;
  if (cut == 0) return path;
  return absolute_dir(path.substr(0, cut)) + path.substr(cut);
}

[[noreturn]] void raise_about(const std::string& text, int number, source_place where) {
  note_file_failure(text, where);
  raise_error(number, where);
}

// Raises `number` for errno `err` about the file at `path`: "PATH: reason", or "NAME: No such file in DIR"
// for a file that is not there.
[[noreturn]] void raise_about_file(const std::string& path, int err, int number, source_place where) {
  if (err == ENOENT) {
    const size_t cut = path.rfind('/');
    const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (os_is_directory(dir)) raise_about(name + ": No such file in " + absolute_dir(dir), number, where);
    raise_about(path + ": No such directory", number, where);
  }
  raise_about(absolute_path(path) + ": " + os_reason(err), number, where);
}

// Raises "Bad file name" for `name`, shown with any NUL byte spelled \0, so that the note stays one line.
[[noreturn]] void raise_bad_name(std::string_view name, source_place where) {
  std::string shown;
  for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  raise_about(shown + ": not a valid file name", err_bad_file_name, where);
}

open_file& open_handle(int handle, source_place where) {
  if (handle < 1 || handle > handle_limit || !table.files[handle].in_use)
    raise_error(err_bad_file_name_or_number, where);
  return table.files[handle];
}

int64_t offset_of(int32_t position, source_place where) {
  if (position < 1 || position > last_position) raise_error(err_bad_record_number, where);
  return static_cast<int64_t>(position) - 1;
}

void check_count(int n, source_place where) {
  if (n < 0) raise_error(err_illegal_function_call, where);
}

void close_entry(open_file& f) {
  os_close(f.fd);
  f = open_file{};
}

// Closes `f`, and removes its file when this open made it and nothing of it got written.
void close_discarding_new_empty(open_file& f) {
  const std::string path = f.path;
  const bool created = f.created;
  close_entry(f);
  if (created && os_file_size(path) == 0) os_remove(path);
}

// Why a write to `f` is refused by the access its open got (an errno), 0 when the open allows writing.
int write_refusal(const open_file& f) { return f.access == file_access::read_only ? f.refusal : 0; }

// The error of a failed transfer. A transfer the access of the open does not allow fails for the reason the
// wider access was refused: a write-protected medium or a running program's file is "Permission denied".
int transfer_errno(const open_file& f, int err) { return err == EBADF && f.refusal != 0 ? f.refusal : err; }
int transfer_error(const open_file& f, int err) {
  return os_error_number(transfer_errno(f, err), os_call::transfer);
}

void read_at_offset(open_file& f, int64_t offset, void* dest, int n, source_place where) {
  if (n == 0) return;
  const os_transfer got = os_read_at(f.fd, offset, dest, static_cast<size_t>(n));
  if (got.err != 0) raise_about_file(f.path, transfer_errno(f, got.err), transfer_error(f, got.err), where);
  std::memset(static_cast<unsigned char*>(dest) + got.count, 0, static_cast<size_t>(n - got.count));
  f.offset = offset + got.count;
}

void write_at_offset(open_file& f, int64_t offset, const void* src, int n, source_place where) {
  if (n == 0) return;
  const os_transfer put = os_write_at(f.fd, offset, src, static_cast<size_t>(n));
  f.offset = offset + put.count;
  if (put.err == 0) return;
  const int number = transfer_error(f, put.err);
  const std::string path = f.path;
  const int err = transfer_errno(f, put.err);
  if (number == err_disk_full) close_discarding_new_empty(f);
  raise_about_file(path, err, number, where);
}

// How a path component was found in its directory.
enum class match : unsigned char { found, missing, unlistable };

// The entry of `dir` ("" for the current directory) that `component` names: the name as given, else its
// upper-case form, else the one entry that differs from it only in letter case. Several such entries and
// none exact are a "Path/File access error": picking one would edit a directory the host may not mean.
match matching_entry(const std::string& dir, std::string& component, source_place where) {
  if (os_entry_exists(dir + component)) return match::found;
  const std::string upper = ascii_upper(component);
  if (os_entry_exists(dir + upper)) {
    component = upper;
    return match::found;
  }
  std::vector<std::string> names;
  // A directory that can be entered but not listed is not empty: only the spellings tried above can be
  // found in it.
  if (os_list_directory(dir.empty() ? "." : dir, names) != 0) return match::unlistable;
  std::vector<std::string> found;
  for (const auto& name : names)
    if (same_letters(name, component)) found.push_back(name);
  if (found.empty()) return match::missing;
  if (found.size() > 1) {
    std::string text = absolute_dir(dir) + ": " + component + " matches several entries:";
    for (const auto& name : found) text += " " + name;
    raise_about(text, err_path_file_access, where);
  }
  component = found.front();
  return match::found;
}

// The file-system path for `name` by the rules of resolve_path; `unlistable` tells whether a component
// went missing in a directory that could not be listed.
std::string resolve(std::string_view name, bool& unlistable, source_place where) {
  const std::string wanted = path_form(name);
  unlistable = false;
  std::string out;
  bool lost = false;  // once a component is missing, nothing below it can exist
  size_t start = 0;
  for (;;) {
    const size_t cut = wanted.find('/', start);
    std::string component = wanted.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (!component.empty() && component != "." && component != ".." && !lost) {
      const match m = matching_entry(out, component, where);
      if (m != match::found) {
        lost = true;
        unlistable = m == match::unlistable;
        component = ascii_upper(component);
      }
    } else if (lost) {
      component = ascii_upper(component);
    }
    out += component;
    if (cut == std::string::npos) break;
    out += '/';
    start = cut + 1;
  }
  return out;
}

// Raises `number` for a file that is not there (or is no ordinary file), naming it and its directory.
[[noreturn]] void not_found(std::string_view name, int number, source_place where) {
  bool unlistable = false;
  const std::string path = resolve(name, unlistable, where);
  if (os_entry_exists(path)) raise_about(absolute_path(path) + ": not an ordinary file", number, where);
  raise_about_file(path, ENOENT, number, where);
}

// `*` matches any run of characters, `?` exactly one.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A name without a dot has an empty extension, so "*.*" and "TALVOR.*" match it as well.
bool name_matches(std::string_view pattern, const std::string& upper_name) {
  if (wildcard_match(pattern, upper_name)) return true;
  return upper_name.find('.') == std::string::npos && wildcard_match(pattern, upper_name + ".");
}

}  // namespace

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

std::string resolve_path(std::string_view name, source_place where) {
  bool unlistable = false;
  return resolve(name, unlistable, where);
}

int bin_next_handle(source_place where) {
  for (int h = 1; h <= handle_limit; ++h)
    if (!table.files[h].in_use) return h;
  raise_error(err_too_many_files, where);
}

namespace {

// Opens under `handle` by the rules of bin_open; with `create` false an absent file is not created and the
// result is false, as it is for an entry that is no ordinary file; with `read_only` it is opened for reading
// alone. A file that is missing from a directory that could not be listed is an access error, not absent:
// it may be there under another spelling.
bool open_file_entry(std::string_view name, int handle, bool create, bool read_only, source_place where) {
  if (handle < 1 || handle > handle_limit) raise_error(err_bad_file_name_or_number, where);
  if (table.files[handle].in_use) raise_error(err_file_already_open, where);
  if (name.empty()) raise_error(err_bad_file_name_or_number, where);
  if (has_wildcard(name) || name.find('\0') != std::string_view::npos) raise_bad_name(name, where);
  bool unlistable = false;
  const std::string path = resolve(name, unlistable, where);
  const bool existed = os_entry_exists(path);

  struct attempt {
    int flags;
    file_access access;
  };
  // Only the first attempt creates: when it was refused, creating was not allowed anyway.
  const attempt attempts[] = {
      {O_RDWR | (create ? O_CREAT : 0), file_access::read_write},
      {O_WRONLY, file_access::write_only},
      {O_RDONLY, file_access::read_only},
  };
  int first_err = 0;
  for (const auto& a : attempts) {
    if (read_only && a.access != file_access::read_only) continue;
    const int fd = os_open(path, a.flags);
    if (fd >= 0) {
      if (!create && !os_is_regular_descriptor(fd)) {
        os_close(fd);
        return false;
      }
      table.files[handle] = open_file{true, fd, a.access, 0, first_err, !existed, path};
      return true;
    }
    if (first_err == 0) first_err = -fd;  // a later attempt's ENOENT would hide why the file was refused
    if (!os_is_access_refusal(-fd)) break;
  }
  if (!create && (first_err == ENOENT || first_err == EISDIR)) {
    if (first_err == ENOENT && unlistable)
      raise_about(absolute_path(path) + ": not found, and its directory cannot be listed",
                  err_path_file_access, where);
    return false;
  }
  raise_about_file(path, first_err, os_error_number(first_err, os_call::open), where);
}

}  // namespace

void bin_open(std::string_view name, int handle, source_place where) {
  open_file_entry(name, handle, true, false, where);
}

bool bin_open_if_present(std::string_view name, int handle, source_place where) {
  return open_file_entry(name, handle, false, false, where);
}

void bin_open_existing(std::string_view name, int handle, source_place where) {
  if (!open_file_entry(name, handle, false, false, where)) not_found(name, err_file_not_found, where);
}

bool bin_open_for_reading_if_present(std::string_view name, int handle, source_place where) {
  return open_file_entry(name, handle, false, true, where);
}

void bin_open_for_reading(std::string_view name, int handle, source_place where) {
  if (!open_file_entry(name, handle, false, true, where)) not_found(name, err_file_not_found, where);
}

bool bin_created(int handle, source_place where) { return open_handle(handle, where).created; }

void bin_prepare_write(int handle, int64_t size, source_place where) {
  open_file& f = open_handle(handle, where);
  if (const int refused = write_refusal(f); refused != 0)
    raise_about_file(f.path, refused, os_error_number(refused, os_call::transfer), where);
  const int err = os_reserve(f.fd, size);
  if (err != 0) raise_about_file(f.path, err, os_error_number(err, os_call::transfer), where);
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
  const bool created = f.created;
  int err = os_sync(f.fd);
  const int close_err = os_close_checked(f.fd);
  f = open_file{};
  if (err == 0) err = close_err;
  if (err == 0 && created) {
    const size_t cut = path.rfind('/');
    err = os_sync_directory(cut == std::string::npos ? std::string() : path.substr(0, cut + 1));
  }
  if (err != 0) raise_about_file(path, err, os_error_number(err, os_call::transfer), where);
}

void bin_close_discarding_new_empty(int handle) {
  if (handle < 1 || handle > handle_limit || !table.files[handle].in_use) return;
  close_discarding_new_empty(table.files[handle]);
}

void dir_lock(std::string_view dir, source_place where) {
  if (table.lock_fd >= 0) return;
  const std::string path = resolve_path(dir, where);
  const int fd = os_lock_directory(path);
  if (fd < 0) raise_about_file(path.empty() ? "." : path, -fd, os_error_number(-fd, os_call::open), where);
  table.lock_fd = fd;
}

std::string game_directory(std::string_view typed, source_place where) {
  if (typed.empty()) return {};
  std::string path = resolve_path(typed, where);
  if (!os_is_directory(path)) {
    std::string shown(typed);
    while (shown.size() > 1 && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
    raise_about(shown + (os_entry_exists(path) ? ": Not a directory" : ": No such directory"),
                err_path_not_found, where);
  }
  if (path.back() != '/') path += '/';
  return path;
}

void note_file_failure(std::string text, source_place where) {
  table.note = failure_note{std::move(text), where};
}

std::string file_failure_note(source_place where) {
  const source_place& at = table.note.where;
  if (at.line() != where.line() || std::string_view(at.file_name()) != where.file_name()) return {};
  return table.note.text;
}

bin_handle_guard::~bin_handle_guard() { bin_close(handle); }

void bin_read_at(int handle, int32_t position, void* dest, int n, source_place where) {
  open_file& f = open_handle(handle, where);
  const int64_t offset = offset_of(position, where);
  check_count(n, where);
  read_at_offset(f, offset, dest, n, where);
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

void bin_write_next(int handle, const void* src, int n, source_place where) {
  open_file& f = open_handle(handle, where);
  check_count(n, where);
  write_at_offset(f, f.offset, src, n, where);
}

int64_t bin_length(int handle, source_place where) {
  open_file& f = open_handle(handle, where);
  const int64_t size = os_descriptor_size(f.fd);
  if (size >= 0) return size;
  const int err = static_cast<int>(-size);
  raise_about_file(f.path, err, os_error_number(err, os_call::transfer), where);
}

std::string bin_note_path(int handle, source_place where) {
  return absolute_path(open_handle(handle, where).path);
}

int64_t bin_current_position(int handle, source_place where) { return open_handle(handle, where).offset + 1; }

void bin_close(int handle) {
  if (handle < 1 || handle > handle_limit || !table.files[handle].in_use) return;
  close_entry(table.files[handle]);
}

void bin_close_all() {
  for (int h = 1; h <= handle_limit; ++h) bin_close(h);
  if (table.lock_fd >= 0) os_close(table.lock_fd);
  table.lock_fd = -1;
}

std::string dir_lookup(std::string_view pattern, source_place where) {
  if (pattern.find('\0') != std::string_view::npos) raise_bad_name(pattern, where);
  std::string wanted = ascii_upper(path_form(pattern));
  if (wanted.empty()) return {};
  if (wanted.back() == '/') wanted += "*.*";
  const size_t cut = wanted.rfind('/');
  const std::string dir_part = cut == std::string::npos ? std::string() : wanted.substr(0, cut + 1);
  const std::string name_part = cut == std::string::npos ? wanted : wanted.substr(cut + 1);
  if (has_wildcard(dir_part) || name_part.size() > NAME_MAX) raise_bad_name(pattern, where);

  const std::string dir = resolve_path(dir_part);
  std::vector<std::string> names;
  const int err = os_list_directory(dir.empty() ? "." : dir, names);
  if (err != 0) {
    const int number = os_error_number(err, os_call::lookup);
    if (number == 0) return {};
    raise_about(absolute_dir(dir) + ": " + os_reason(err), number, where);
  }
  for (const auto& name : names) {
    if (name[0] == '.') continue;  // hidden
    if (!name_matches(name_part, ascii_upper(name))) continue;
    if (os_is_regular_file(dir + name)) return name;
  }
  return {};
}
