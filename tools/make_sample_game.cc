// make_sample_game.cc: writes a synthetic game directory for trying the three programs out and for the
// whole-program tests: a stand-in client PLANETS.EXE with label texts planted in and around the scanned
// range, a picture library PATCH.PLN, a resource file RESOURCE.PLN and two race assignment files. Every
// byte is made here, deterministically; nothing is copied from a real game. A directory that already holds
// a file of a game is a game's, as far as it can tell: it writes there only when told to (--force).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/byte_order.h"
#include "files/names.h"
#include "game/slots.h"
#include "hullmix/editor.h"
#include "opslabel/opslabel.h"
#include "picmove/library.h"
#include "picmove/picmove.h"

namespace {

namespace fs = std::filesystem;

// The files of the sample, each program's input.
constexpr std::string_view sample_files[] = {client_file_name, library_file_name, resource_file_name,
                                             assignment_file_name, assignment_base_name};

constexpr int client_size = 300000;
constexpr int library_records = 2 * race_count;
// The library's bytes before its first record: the slot record table and a few bytes no program reads.
constexpr size_t library_header_size = library_pictures_start - 1;
constexpr size_t slot_record_table_bytes = sizeof(slot_record_pair) * slot_count;
constexpr int resource_records = 24;

// A label text planted at a 1-based position of the client file.
struct planted_label {
  int32_t position;
  std::string_view text;
};

// Inside the scanned range (starts 250000..259981) the patcher finds them; the rest must stay as they are:
// before the range, straddling its start (249999), starting too late (259982), after it, in another case,
// or with a letter too few. ROB SHIP and REPAIR SELF are adjacent; DARK SENSE shares its last E with
// EXPLORATION.
constexpr planted_label planted_labels[] = {
    {1000, "SUPER REFIT"},
    {120000, "BUILD FIGHTERS"},
    {249999, "EXPLORATION"},
    {250010, "SUPER REFIT"},
    {250300, "Hssssss!"},
    {250400, "Hsssss!"},
    {250500, "SUPER SPY"},
    {251000, "PILLAGE PLANET!"},
    {252000, "ROB SHIP"},
    {252008, "REPAIR SELF"},
    {253000, "LAY WEB MINES"},
    {254000, "BUILD FIGHTERS"},
    {255000, "DARK SENSEXPLORATION"},
    {256000, "REBEL GROUND ATTACK"},
    {257000, "exploration"},
    {257100, "Super Spy"},
    {259963, "LAY WEB MINES"},
    {259982, "ROB SHIP"},
    {270000, "PILLAGE PLANET!"},
};

// The sample's assignments: TALVOR.DAT for the picture installer (slot 6 without a race, race 7 twice),
// TALVOR.HST for the editor.
constexpr int16_t installer_assignment[slot_count] = {3, 7, 1, 8, 5, 0, 2, 7, 9, 11, 4};
constexpr int16_t editor_assignment[slot_count] = {2, 4, 6, 8, 10, 1, 3, 5, 7, 9, 11};

// A small fixed pseudo-random sequence (xorshift32), so that every run writes the same bytes.
struct filler {
  uint32_t state;
};

unsigned char next_byte(filler& f) {
  f.state ^= f.state << 13;
  f.state ^= f.state >> 17;
  f.state ^= f.state << 5;
  return static_cast<unsigned char>(f.state >> 24);
}

void put_le32(std::string& bytes, size_t offset, int32_t value) {
  store_le32(reinterpret_cast<unsigned char*>(bytes.data() + offset), value);
}

void put_text(std::string& bytes, size_t offset, std::string_view text) {
  bytes.replace(offset, text.size(), text);
}

size_t count_occurrences(const std::string& bytes, std::string_view text) {
  size_t n = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
  return n;
}

size_t planted_count(std::string_view label) {
  size_t n = 0;
  for (const planted_label& p : planted_labels) n += count_occurrences(std::string(p.text), label);
  return n;
}

// Filler without upper-case letters, so that no label can appear except where one is planted.
std::string make_client() {
  std::string bytes(client_size, '\0');
  filler f{0x5eed1234u};
  for (char& c : bytes) {
    unsigned char b = next_byte(f);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 0x80);
    c = static_cast<char>(b);
  }
  for (const planted_label& p : planted_labels) put_text(bytes, static_cast<size_t>(p.position - 1), p.text);
  return bytes;
}

// Race r's picture w: a header text, then bytes that follow from r and w.
void put_picture(std::string& bytes, size_t offset, int race, int which) {
  for (int i = 0; i < picture_size; ++i)
    bytes[offset + i] = static_cast<char>((race * 29 + which * 113 + i * 7) & 0xFF);
  put_text(bytes, offset, "race " + std::to_string(race) + " picture " + std::to_string(which) + "\n");
}

void put_tail(std::string& bytes, size_t offset, const std::string& name, int fill) {
  for (int i = picture_size; i < record_size; ++i) bytes[offset + i] = static_cast<char>(fill);
  put_text(bytes, offset + picture_size, name);
}

// Slot s sends its pictures to resource records 2s - 1 and 2s; library record m holds race (m + 1) / 2.
std::string make_library() {
  std::string bytes(library_header_size + static_cast<size_t>(library_records) * record_size, '\0');
  for (int s = 1; s <= slot_count; ++s) {
    put_le32(bytes, 8 * static_cast<size_t>(s - 1), 2 * s - 1);
    put_le32(bytes, 8 * static_cast<size_t>(s - 1) + 4, 2 * s);
  }
  put_text(bytes, slot_record_table_bytes, "not read...");
  for (int m = 1; m <= library_records; ++m) {
    const size_t offset = library_header_size + static_cast<size_t>(m - 1) * record_size;
    put_picture(bytes, offset, (m + 1) / 2, 2 - m % 2);
    put_tail(bytes, offset, "library tail " + std::to_string(m) + "\n", 0xA0 + m);
  }
  return bytes;
}

std::string make_resource() {
  std::string bytes(static_cast<size_t>(resource_records) * record_size, '\0');
  for (int n = 1; n <= resource_records; ++n) {
    const size_t offset = static_cast<size_t>(n - 1) * record_size;
    for (int i = 0; i < picture_size; ++i) bytes[offset + i] = static_cast<char>((n * 3 + i / 64) & 0xFF);
    put_text(bytes, offset, "resource record " + std::to_string(n) + "\n");
    put_tail(bytes, offset, "resource tail " + std::to_string(n) + "\n", 0x40 + n);
  }
  return bytes;
}

std::string make_assignment(const int16_t (&races)[slot_count]) {
  std::string bytes;
  for (int16_t r : races) {
    unsigned char b[2];
    store_le16(b, r);
    bytes.append(reinterpret_cast<const char*>(b), 2);
  }
  return bytes;
}

bool is_sample_file(const std::string& name) {
  for (std::string_view f : sample_files)
    if (name == f) return true;
  return false;
}

// The ship list the editor writes into the game directory it saves in: a sample that was used is still a
// sample. It is left as it is.
bool is_program_output(const std::string& name) { return name == ship_list_base_name; }

// A file the programs would open as one of the game's, whatever its letter case.
bool is_game_file(const std::string& name) {
  const std::string upper = ascii_upper(name);
  return is_sample_file(upper) || is_program_output(upper);
}

constexpr char usage[] = "Usage: make_sample_game [--force] DIR\n";

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "make_sample_game: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // An option is never taken for a directory name: `make_sample_game --help` must not make "--help".
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::printf(
        "%sWrites a synthetic sample game directory into DIR. A directory that holds any file of a\n"
        "game is refused; --force writes the sample over such files (an earlier sample's).\n",
        usage);
    return 0;
  }
  const bool force = argc == 3 && std::string_view(argv[1]) == "--force";
  if (argc != 2 + (force ? 1 : 0) || argv[argc - 1][0] == '-') {
    std::fputs(usage, stderr);
    return 2;
  }
  const fs::path dir = argv[argc - 1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    std::fprintf(stderr, "make_sample_game: cannot make the directory %s\n", dir.c_str());
    return 1;
  }
  std::vector<std::string> game_files;
  std::string foreign;  // the first entry that is no earlier sample's file
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (is_game_file(name)) game_files.push_back(name);
    // A symbolic link is none, even to an ordinary file: writing the sample through it would overwrite the
    // file it names, elsewhere.
    if (foreign.empty() &&
        (!(is_sample_file(name) || is_program_output(name)) || !fs::is_regular_file(entry.symlink_status())))
      foreign = name;
  }
  if (ec) {
    std::fprintf(stderr, "make_sample_game: cannot read the directory %s\n", dir.c_str());
    return 1;
  }
  std::sort(game_files.begin(), game_files.end());
  if (!game_files.empty() && !force) {
    std::string listing;
    for (const std::string& name : game_files) listing += (listing.empty() ? "" : ", ") + name;
    std::fprintf(stderr,
                 "make_sample_game: %s holds a game's files: %s; nothing written (--force writes the sample "
                 "over them)\n",
                 dir.c_str(), listing.c_str());
    return 2;
  }
  // Even so, only a directory that is empty or holds an earlier sample is written into.
  if (!foreign.empty()) {
    std::fprintf(stderr, "make_sample_game: %s holds %s, which is no sample file; nothing written\n",
                 dir.c_str(), foreign.c_str());
    return 1;
  }

  const std::string client = make_client();
  for (const label_row& row : label_table) {
    if (count_occurrences(client, row.label) != planted_count(row.label)) {
      std::fprintf(stderr, "make_sample_game: the client filler formed a label by accident\n");
      return 1;
    }
  }

  // In the order of sample_files.
  const std::string contents[] = {client, make_library(), make_resource(),
                                  make_assignment(installer_assignment), make_assignment(editor_assignment)};
  std::string listing;
  for (size_t i = 0; i < std::size(sample_files); ++i) {
    if (!write_file(dir / sample_files[i], contents[i])) return 1;
    listing += (i > 0 ? ", " : "") + std::string(sample_files[i]);
  }
  std::printf("Sample game directory %s: %s\n", dir.c_str(), listing.c_str());
  return 0;
}
