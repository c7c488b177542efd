// names.cc: name resolution, the game directory and the notes that name a file.
#include "files/names.h"

#include <limits.h>

#include <cerrno>
#include <vector>

#include "base/quote.h"
#include "files/os.h"

namespace {

char ascii_upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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
    if (ascii_upper_char(a[i]) != ascii_upper_char(b[i])) return false;
  return true;
}

// How a path component was found in its directory.
enum class match : unsigned char { found, missing, unlistable };

// Whether something is at `path`. Nothing is there when the system says so; any other failure to look (a
// directory that may not be searched, a failing device) is raised, since the entry may well be there.
bool entry_exists(const std::string& path, source_place where) {
  const int err = os_entry_status(path);
  if (err == 0) return true;
  if (err == ENOENT || err == ENOTDIR) return false;
  raise_about_file(path, err, os_error_number(err, os_call::open), where);
}

// The entry of `dir` ("" for the current directory) that `component` names: the name as given, else its
// upper-case form, else the one entry that differs from it only in letter case.
match matching_entry(const std::string& dir, std::string& component, source_place where) {
  if (entry_exists(dir + component, where)) return match::found;
  const std::string upper = ascii_upper(component);
  if (upper != component && entry_exists(dir + upper, where)) {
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
    std::string text = absolute_dir(dir) + ": " + quoted_name(component) + " matches several entries:";
    for (const auto& name : found) text += " " + quoted_name(name);
    raise_error(err_path_file_access, text, where);
  }
  component = found.front();
  return match::found;
}

// The directory `dir` ("" for the current one) as an absolute path without a trailing '/'.
std::string unquoted_absolute_dir(const std::string& dir) {
  std::string out = os_absolute_directory(dir.empty() ? std::string(".") : dir);
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper_char(c);
  return out;
}

bool has_wildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

resolved_name resolve_name(std::string_view name, source_place where) {
  const std::string wanted = path_form(name);
  resolved_name out{{}, false};
  bool lost = false;  // once a component is missing, nothing below it can exist
  size_t start = 0;
  for (;;) {
    const size_t cut = wanted.find('/', start);
    std::string component = wanted.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (!component.empty() && component != "." && component != ".." && !lost) {
      const match m = matching_entry(out.path, component, where);
      if (m != match::found) {
        lost = true;
        out.unlistable = m == match::unlistable;
        component = ascii_upper(component);
      }
    } else if (lost) {
      component = ascii_upper(component);
    }
    out.path += component;
    if (cut == std::string::npos) break;
    out.path += '/';
    start = cut + 1;
  }
  return out;
}

std::string game_directory(std::string_view typed, source_place where) {
  if (typed.empty()) return {};
  std::string path = resolve_name(typed, where).path;
  // Looked at without its trailing separators, which would make an ordinary file look missing.
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  os_entry_kind kind = os_entry_kind::other;
  const int err = os_kind_of(bare, kind);
  if (err != 0 || kind != os_entry_kind::directory) {
    std::string shown(typed);
    while (shown.size() > 1 && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
    shown = quoted_name(shown);
    if (err == 0) raise_error(err_path_not_found, shown + ": Not a directory", where);
    if (err == ENOENT || err == ENOTDIR)
      raise_error(err_path_not_found, shown + ": No such directory", where);
    raise_error(os_error_number(err, os_call::open), shown + ": " + os_reason(err), where);
  }
  if (path.back() != '/') path += '/';
  return path;
}

std::string directory_of(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string base_name_of(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string absolute_dir(const std::string& dir) { return quoted_name(unquoted_absolute_dir(dir)); }

std::string absolute_path(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return quoted_name(unquoted_absolute_dir("") + "/" + path);
  if (cut == 0) return quoted_name(path);
  return quoted_name(unquoted_absolute_dir(path.substr(0, cut)) + path.substr(cut));
}

void raise_about_file(const std::string& path, int err, int number, source_place where) {
  if (err == ENOENT) {
    const std::string dir = directory_of(path);
    if (os_is_directory(dir))
      raise_error(number, quoted_name(base_name_of(path)) + ": No such file in " + absolute_dir(dir), where);
    raise_error(number, quoted_name(path) + ": No such directory", where);
  }
  raise_error(number, absolute_path(path) + ": " + os_reason(err), where);
}

void raise_not_ordinary(const std::string& path, source_place where) {
  raise_error(err_path_file_access, absolute_path(path) + std::string(not_ordinary_note), where);
}

void raise_bad_name(std::string_view name, source_place where) {
  raise_error(err_bad_file_name, quoted_name(name) + ": not a valid file name", where);
}
