// picmove_fuzz.cc: fuzzes the picture installation run over arbitrary assignment bytes, slot record tables
// and resource bytes, and checks it against a plain model of the run: the slot report lines, every byte of
// the resource file (pictures only in the records the table names for installed slots, in slot order,
// nothing for a slot with a record number that has no position, nor after it), the library and the
// assignment untouched, and no error but "File not found" for a missing resource file or library, "Bad
// record number", and "Input past end of file" for a picture the library holds only in part.
//
// Input: a 7-byte header, then the assignment bytes, the 88-byte slot record table, and resource bytes.
//   byte 0: bit 0 TALVOR.DAT exists, bit 1 RESOURCE.PLN exists, bit 2 PATCH.PLN exists,
//           bit 3 the library is cut to the length of bytes 2-4 (else it holds all 22 records in full)
//   byte 1: the length of TALVOR.DAT, taken from the input
//   bytes 2-4: the library's length when it is cut (little-endian, mod 121800)
//   bytes 5-6: the resource file's length (little-endian, times 3); the input's last bytes lie over its start
// Library pictures and the rest of the resource file are fixed patterns that tell every byte apart.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "game/slots.h"
#include "picmove/library.h"
#include "picmove/picmove.h"

namespace {

constexpr int64_t library_header_length = library_pictures_start - 1;  // the bytes before the first record
constexpr int64_t full_library_length = library_header_length + int64_t{2} * race_count * record_size;
constexpr int32_t last_record_with_position = highest_record_number;

struct run_input {
  bool has_assignment, has_resource, has_library;
  std::string assignment;
  std::string library;
  std::string resource;
};

char library_pattern(size_t offset) { return static_cast<char>((offset * 7 + offset / 256 * 13 + 1) & 0xFF); }
char resource_pattern(size_t offset) { return static_cast<char>((offset * 11 + offset / 509 + 0x80) & 0xFF); }

// Takes the next n bytes of the input, fewer when it runs out.
std::string take(const uint8_t*& data, size_t& size, size_t n) {
  n = std::min(n, size);
  std::string s(reinterpret_cast<const char*>(data), n);
  data += n;
  size -= n;
  return s;
}

run_input decode(const uint8_t* data, size_t size) {
  const uint8_t flags = data[0];
  const size_t assignment_length = data[1];
  const int64_t cut_length = (data[2] | (data[3] << 8) | (data[4] << 16)) % 121800;
  const size_t resource_length = static_cast<size_t>(data[5] | (data[6] << 8)) * 3;
  data += 7;
  size -= 7;

  run_input in{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, "", "", ""};
  in.assignment = take(data, size, assignment_length);
  const std::string table = take(data, size, 88);

  const int64_t library_length = (flags & 8) ? cut_length : full_library_length;
  in.library.resize(static_cast<size_t>(library_length));
  for (size_t i = 0; i < in.library.size(); ++i)
    in.library[i] = i < table.size() ? table[i] : i < 88 ? '\0' : library_pattern(i);

  const std::string over = take(data, size, size);
  in.resource.resize(std::max(resource_length, over.size()));
  for (size_t i = 0; i < in.resource.size(); ++i)
    in.resource[i] = i < over.size() ? over[i] : resource_pattern(i);
  return in;
}

// Bytes of a file as the run reads them: past the end they are 0.
std::string read_as_run(const std::string& file, int64_t offset, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    if (offset + static_cast<int64_t>(i) < static_cast<int64_t>(file.size()))
      out[i] = file[static_cast<size_t>(offset) + i];
  return out;
}

int32_t le32(const std::string& file, int64_t offset) {
  const std::string b = read_as_run(file, offset, 4);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

struct picture_write {
  int64_t offset;
  std::string bytes;
};

struct model_run {
  int error = 0;
  std::vector<picture_write> writes;  // in the order they happen
  std::string output;
};

model_run model(const run_input& in) {
  model_run m;
  if (!in.has_resource || !in.has_library) {
    m.error = err_file_not_found;
    return m;
  }
  int16_t races[slot_count];
  for (int s = 1; s <= slot_count; ++s) {
    if (in.has_assignment) {
      const std::string b = read_as_run(in.assignment, 2 * static_cast<int64_t>(s - 1), 2);
      races[s - 1] = static_cast<int16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
    } else {
      races[s - 1] = static_cast<int16_t>(s);
    }
  }
  for (int s = 1; s <= slot_count; ++s) {
    const int r = races[s - 1];
    if (r < 1 || r > race_count) continue;
    const int32_t records[2] = {le32(in.library, 8 * static_cast<int64_t>(s - 1)),
                                le32(in.library, 8 * static_cast<int64_t>(s - 1) + 4)};
    int64_t picture_offsets[2];
    // Both pictures of a slot are checked before either is written: a failing slot is left as it was.
    for (int w = 0; w < 2; ++w) {
      picture_offsets[w] = (r - 1) * static_cast<int64_t>(race_block_size) + library_header_length +
                           static_cast<int64_t>(w) * record_size;
      if (records[w] < 1 || records[w] > last_record_with_position) {
        m.error = err_bad_record_number;
        return m;
      }
      if (static_cast<int64_t>(in.library.size()) < picture_offsets[w] + picture_size) {
        m.error = err_input_past_end;
        return m;
      }
    }
    for (int w = 0; w < 2; ++w)
      m.writes.push_back({(records[w] - 1) * static_cast<int64_t>(record_size),
                          read_as_run(in.library, picture_offsets[w], picture_size)});
    m.output += "Player  " + std::to_string(s) + "  picture switched to race: " + std::to_string(r) + " \r\n";
  }
  return m;
}

// What the resource file should hold at offsets [from, to) after the writes of the model.
std::string expected_resource(const run_input& in, const model_run& m, int64_t from, int64_t to) {
  std::string want = read_as_run(in.resource, from, static_cast<size_t>(to - from));
  for (const picture_write& w : m.writes) {
    const int64_t lo = std::max(from, w.offset);
    const int64_t hi = std::min(to, w.offset + picture_size);
    if (lo < hi)
      want.replace(static_cast<size_t>(lo - from), static_cast<size_t>(hi - lo), w.bytes,
                   static_cast<size_t>(lo - w.offset), static_cast<size_t>(hi - lo));
  }
  return want;
}

// Compares the resource file with the model without reading the holes of a sparse file: every stretch that
// holds data, every written picture and the original contents are read; all else must be a hole, which
// reads as 0 and is expected to be 0.
void check_resource(const run_input& in, const model_run& m) {
  const int fd = ::open(fuzz::in_scratch("RESOURCE.PLN").c_str(), O_RDONLY);
  if (fd < 0) fuzz::fail("RESOURCE.PLN is gone");
  const off_t size = ::lseek(fd, 0, SEEK_END);
  int64_t want_size = static_cast<int64_t>(in.resource.size());
  for (const picture_write& w : m.writes) want_size = std::max(want_size, w.offset + picture_size);
  if (size != want_size) {
    ::close(fd);
    fuzz::fail("RESOURCE.PLN is " + std::to_string(size) + " bytes, want " + std::to_string(want_size));
  }

  std::vector<std::pair<int64_t, int64_t>> stretches;  // [from, to)
  stretches.push_back({0, static_cast<int64_t>(in.resource.size())});
  for (const picture_write& w : m.writes) stretches.push_back({w.offset, w.offset + picture_size});
  for (off_t at = 0; at < size;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    stretches.push_back({data, hole});
    at = hole;
  }

  std::string got;
  for (const auto& [from, to] : stretches) {
    got.resize(static_cast<size_t>(to - from));
    if (::pread(fd, got.data(), got.size(), from) != static_cast<ssize_t>(got.size())) {
      ::close(fd);
      fuzz::fail("cannot read RESOURCE.PLN back");
    }
    const std::string want = expected_resource(in, m, from, to);
    if (got != want) {
      size_t i = 0;
      while (got[i] == want[i]) ++i;
      ::close(fd);
      fuzz::fail("RESOURCE.PLN offset " + std::to_string(from + static_cast<int64_t>(i)) + " holds " +
                 std::to_string(static_cast<uint8_t>(got[i])) + ", want " +
                 std::to_string(static_cast<uint8_t>(want[i])));
    }
  }
  ::close(fd);
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_scratch();
  return 0;
}

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const run_input in = decode(data, size);
  fuzz::clear_scratch();
  if (in.has_assignment) fuzz::put_file("TALVOR.DAT", in.assignment);
  if (in.has_library) fuzz::put_file("PATCH.PLN", in.library);
  if (in.has_resource) fuzz::put_file("RESOURCE.PLN", in.resource);

  const model_run want = model(in);
  const body_run end = fuzz::run_program_body(run_picmove);

  if (end.error != want.error || (want.error == 0 && end.status != 0))
    fuzz::fail("the run ended with status " + std::to_string(end.status) + ", error " +
               std::to_string(end.error) + "; want error " + std::to_string(want.error));
  if (end.output != want.output)
    fuzz::fail("slot report lines \"" + fuzz::shown(end.output) + "\", want \"" + fuzz::shown(want.output) +
               "\"");

  if (in.has_resource) check_resource(in, want);
  if (in.has_library && fuzz::get_file("PATCH.PLN") != in.library) fuzz::fail("PATCH.PLN was changed");
  if (in.has_assignment && fuzz::get_file("TALVOR.DAT") != in.assignment)
    fuzz::fail("TALVOR.DAT was changed");
  const size_t files = (in.has_assignment ? 1 : 0) + (in.has_library ? 1 : 0) + (in.has_resource ? 1 : 0);
  if (fuzz::scratch_names().size() != files) fuzz::fail("the run created or removed a file");
  return 0;
}
