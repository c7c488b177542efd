// opslabel_fuzz.cc: fuzzes the mission label patcher over arbitrary client file contents placed across the
// scanned range and its edges, and checks the report lines and the patched file against a plain reference
// search: every label tried at every start position 250000..259981 of the bytes as they stood before the run.
//
// Input: a 5-byte header, then the payload.
//   byte 0: bit 0 repeats the payload up to the end of the placed region; bit 1 ends the file right after
//           the placed region (else it goes on with filler to position 260100 + byte 3)
//   bytes 1-2: where the payload starts: position 249941 + (little-endian value mod 10120)
//   byte 3: how far the region or the file goes beyond its usual end
//   byte 4: the filler byte around the payload
// The file is a hole below position 249001, so that a write there would show as non-zero bytes.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "opslabel/opslabel.h"

namespace {

constexpr int64_t filled_from = 249000;  // 0-based offset where the written part of the file starts
// The label starts the patcher can find: from the first scanned position to the last one the window holds.
constexpr int32_t first_start = scan_first_position;
constexpr int32_t last_start = scan_last_position - scan_window_size + 1;

struct reference_run {
  std::string file;
  std::string output;
};

// Every row at every start position, in the order the patcher reports them; a byte past the end of the file
// is 0, which no label holds. Left out of the coverage feedback: its comparisons would only teach the fuzzer
// what the patcher's own comparisons already do, at many times the cost.
__attribute__((no_sanitize("coverage"))) reference_run reference(const std::string& before) {
  reference_run r{before, ""};
  for (int32_t s = first_start; s <= last_start; ++s) {
    const size_t at = static_cast<size_t>(s - 1);
    for (const label_row& row : label_table) {
      const std::string_view label = row.label;
      bool same = true;
      for (size_t i = 0; i < label.size() && same; ++i) {
        const char b = at + i < before.size() ? before[at + i] : '\0';
        same = b == label[i];
      }
      if (!same) continue;
      r.output += std::string(label) + "  being changed to:  " + std::string(row.replacement) + "\r\n";
      r.file.replace(at, row.replacement.size(), row.replacement);
    }
  }
  return r;
}

struct file_plan {
  std::string bytes;  // the whole file; zeros below filled_from stand for the hole
};

file_plan plan_file(const uint8_t* data, size_t size) {
  const uint8_t mode = data[0];
  const int64_t start = 249940 + (static_cast<int64_t>(data[1] | (data[2] << 8)) % 10120);
  const int64_t extra = data[3];
  const char filler = static_cast<char>(data[4]);
  const std::string payload(reinterpret_cast<const char*>(data + 5), size - 5);

  int64_t region_end = start + static_cast<int64_t>(payload.size());
  if ((mode & 1) && !payload.empty()) region_end = 259950 + extra;
  if (region_end < start) region_end = start;
  const int64_t length = (mode & 2) ? region_end : 260100 + extra;
  const int64_t total = length > region_end ? length : region_end;

  file_plan p{std::string(static_cast<size_t>(total), '\0')};
  for (int64_t i = filled_from; i < total; ++i) p.bytes[static_cast<size_t>(i)] = filler;
  for (int64_t i = start; i < region_end; ++i)
    p.bytes[static_cast<size_t>(i)] =
        payload.empty() ? filler : payload[static_cast<size_t>(i - start) % payload.size()];
  p.bytes.resize(static_cast<size_t>(length));
  return p;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_scratch();
  return 0;
}

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const file_plan plan = plan_file(data, size);
  fuzz::clear_scratch();
  const int64_t from = static_cast<int64_t>(plan.bytes.size()) < filled_from ? 0 : filled_from;
  fuzz::put_file("PLANETS.EXE", plan.bytes.substr(static_cast<size_t>(from)), from);

  const reference_run want = reference(plan.bytes);
  const body_run end = fuzz::run_program_body(run_opslabel);

  if (end.error != 0 || end.status != 0)
    fuzz::fail("the run ended with status " + std::to_string(end.status) + ", error " +
               std::to_string(end.error));
  if (end.output != want.output)
    fuzz::fail("report lines \"" + fuzz::shown(end.output) + "\", want \"" + fuzz::shown(want.output) + "\"");
  const std::optional<std::string> after = fuzz::get_file("PLANETS.EXE");
  if (!after) fuzz::fail("PLANETS.EXE is gone");
  if (after->size() != want.file.size())
    fuzz::fail("PLANETS.EXE is " + std::to_string(after->size()) + " bytes, want " +
               std::to_string(want.file.size()));
  if (*after != want.file) {
    size_t i = 0;
    while ((*after)[i] == want.file[i]) ++i;
    fuzz::fail("PLANETS.EXE differs first at position " + std::to_string(i + 1) + ": \"" +
               fuzz::shown(after->substr(i, 40)) + "\", want \"" + fuzz::shown(want.file.substr(i, 40)) +
               "\"");
  }
  if (fuzz::scratch_names().size() != 1) fuzz::fail("the run left a file other than PLANETS.EXE");
  return 0;
}
