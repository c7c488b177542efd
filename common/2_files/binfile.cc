// binfile.cc: the file table of handle numbers 1..255, the byte transfers at 1-based positions, and the
// directory lookup. Names arrive upper-cased from the programs and are matched case-insensitively against
// the file system, so that the tools find their files on a case-sensitive one.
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
  int64_t offset = 0;  // the current position, counted from 0
  int refusal = 0;     // why the open got less than read and write access (an errno), 0 when it did not
};

// The file table: the one record of open files of a program; entry 0 is never used.
struct file_table {
  open_file files[handle_limit + 1];
};

file_table table;

constexpr int32_t last_position = 2147483647;

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }


// Upper case, and backslashes as the directory separator of this platform.
std::string program_name_form(std::string_view name) {
  std::string out = ascii_upper(name);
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

// The error of a failed transfer. A transfer the access of the open does not allow fails for the reason the
// wider access was refused: a write-protected medium or a running program's file is "Permission denied".
int transfer_error(const open_file& f, int err) {
  if (err == EBADF && f.refusal != 0) err = f.refusal;
  return os_error_number(err, os_call::transfer);
}

void read_at_offset(open_file& f, int64_t offset, void* dest, int n, source_place where) {
  if (n == 0) return;
  const os_transfer got = os_read_at(f.fd, offset, dest, static_cast<size_t>(n));
  if (got.err != 0) raise_error(transfer_error(f, got.err), where);
  std::memset(static_cast<unsigned char*>(dest) + got.count, 0, static_cast<size_t>(n - got.count));
  f.offset = offset + got.count;
}

void write_at_offset(open_file& f, int64_t offset, const void* src, int n, source_place where) {
  if (n == 0) return;
  const os_transfer put = os_write_at(f.fd, offset, src, static_cast<size_t>(n));
  f.offset = offset + put.count;
  if (put.err == 0) return;
  const int number = transfer_error(f, put.err);
  if (number == err_disk_full) close_entry(f);
  raise_error(number, where);
}

// The name of an entry of `dir` ("" for the current directory) that matches `component`: the exact one when
// it exists, else the first that differs only in letter case, else "".
std::string matching_entry(const std::string& dir, const std::string& component) {
  if (os_entry_exists(dir + component)) return component;
  std::vector<std::string> names;
  if (os_list_directory(dir.empty() ? "." : dir, names) != 0) return {};
  for (const auto& name : names)
    if (same_letters(name, component)) return name;
  return {};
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

std::string resolve_path(std::string_view name) {
  const std::string wanted = program_name_form(name);
  std::string out;
  bool lost = false;  // once a component is missing, nothing below it can exist
  size_t start = 0;
  for (;;) {
    const size_t cut = wanted.find('/', start);
    std::string component = wanted.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (!component.empty() && component != "." && component != ".." && !lost) {
      const std::string found = matching_entry(out, component);
      if (found.empty())
        lost = true;
      else
        component = found;
    }
    out += component;
    if (cut == std::string::npos) break;
    out += '/';
    start = cut + 1;
  }
  return out;
}

int bin_next_handle(source_place where) {
  for (int h = 1; h <= handle_limit; ++h)
    if (!table.files[h].in_use) return h;
  raise_error(err_too_many_files, where);
}

namespace {

// Opens under `handle` by the rules of bin_open; with `create` false an absent file is not created and the
// result is false, as it is for an entry that is no ordinary file.
bool open_file_entry(std::string_view name, int handle, bool create, source_place where) {
  if (handle < 1 || handle > handle_limit) raise_error(err_bad_file_name_or_number, where);
  if (table.files[handle].in_use) raise_error(err_file_already_open, where);
  if (name.empty()) raise_error(err_bad_file_name_or_number, where);
  if (has_wildcard(name) || name.find('\0') != std::string_view::npos) raise_error(err_bad_file_name, where);
  const std::string path = resolve_path(name);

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
    const int fd = os_open(path, a.flags);
    if (fd >= 0) {
      if (!create && !os_is_regular_descriptor(fd)) {
        os_close(fd);
        return false;
      }
      table.files[handle] = open_file{true, fd, a.access, 0, first_err};
      return true;
    }
    if (first_err == 0) first_err = -fd;  // a later attempt's ENOENT would hide why the file was refused
    if (!os_is_access_refusal(-fd)) break;
  }
  if (!create && (first_err == ENOENT || first_err == EISDIR)) return false;
  raise_error(os_error_number(first_err, os_call::open), where);
}

}  // namespace

void bin_open(std::string_view name, int handle, source_place where) { open_file_entry(name, handle, true, where); }

bool bin_open_if_present(std::string_view name, int handle, source_place where) {
  return open_file_entry(name, handle, false, where);
}

void bin_open_existing(std::string_view name, int handle, source_place where) {
  if (!open_file_entry(name, handle, false, where)) raise_error(err_file_not_found, where);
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

int64_t bin_current_position(int handle, source_place where) { return open_handle(handle, where).offset + 1; }

void bin_close(int handle) {
  if (handle < 1 || handle > handle_limit || !table.files[handle].in_use) return;
  close_entry(table.files[handle]);
}

void bin_close_all() {
  for (int h = 1; h <= handle_limit; ++h) bin_close(h);
}

std::string dir_lookup(std::string_view pattern, source_place where) {
  if (pattern.find('\0') != std::string_view::npos) raise_error(err_bad_file_name, where);
  std::string wanted = program_name_form(pattern);
  if (wanted.empty()) return {};
  if (wanted.back() == '/') wanted += "*.*";
  const size_t cut = wanted.rfind('/');
  const std::string dir_part = cut == std::string::npos ? std::string() : wanted.substr(0, cut + 1);
  const std::string name_part = cut == std::string::npos ? wanted : wanted.substr(cut + 1);
  if (has_wildcard(dir_part) || name_part.size() > NAME_MAX) raise_error(err_bad_file_name, where);

  const std::string dir = resolve_path(dir_part);
  std::vector<std::string> names;
  const int err = os_list_directory(dir.empty() ? "." : dir, names);
  if (err != 0) {
    const int number = os_error_number(err, os_call::lookup);
    if (number == 0) return {};
    raise_error(number, where);
  }
  for (const auto& name : names) {
    if (name[0] == '.') continue;  // hidden
    if (!name_matches(name_part, ascii_upper(name))) continue;
    if (os_is_regular_file(dir + name)) return name;
  }
  return {};
}
