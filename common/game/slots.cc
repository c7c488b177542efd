// slots.cc: the race names and the race assignment file: 11 little-endian 16-bit race numbers, slot 1 first.
#include "game/slots.h"

#include <cstddef>

#include "base/byte_order.h"
#include "files/binfile.h"

namespace {

// Turns the 22-byte record into eleven race numbers and back, and gives names to the numbers 1 to
// 11. The two loaders take the next free handle, open the path and pass the handle to one shared
// reader; they differ in what a missing file means. read_assignment_file keeps the raw bytes and
// their count instead, which operator== compares and races_in decodes later. The writers need a
// handle that the caller has already opened for writing.
constexpr std::string_view race_names[race_count] = {
    "Fed",         "Lizard", "Bird Man", "Fascist", "Privateer", "Cyborg",
    "Crystalline", "Empire", "Robotic",  "Rebel",   "Colonial",
};

}  // namespace

std::string_view race_name(int race) {
  // Checked before the subtraction, since 0 would index -1 and 12 would index one past the table.
  if (race < 1 || race > race_count) return {};
  return race_names[race - 1];
}

race_assignment default_race_assignment() {
  race_assignment races{};
  for (int slot = 1; slot <= slot_count; ++slot) races[slot] = static_cast<int16_t>(slot);
  return races;
}

namespace {

// Reads the record of the file open under `handle`, and closes it.
race_assignment read_and_close(int handle, source_place where) {
  // Made before the first read, so that an error raised by a read closes the handle too.
  const bin_handle_guard guard{handle};
  race_assignment races{};
  for (int slot = 1; slot <= slot_count; ++slot) {
    unsigned char bytes[2];
    // Each read goes on where the last one ended, so the slots must be read in rising order.
    bin_read_next(handle, bytes, 2, where);
    races[slot] = load_le16(bytes);
  }
  return races;
}

}  // namespace

race_assignment load_race_assignment_read_only(std::string_view path, source_place where) {
  const int handle = bin_next_handle(where);
  if (!bin_open_for_reading_if_present(path, handle, where)) return default_race_assignment();
  return read_and_close(handle, where);
}

race_assignment load_race_assignment_named(std::string_view path, source_place where) {
  const int handle = bin_next_handle(where);
  bin_open_for_reading(path, handle, where);
  return read_and_close(handle, where);
}

void write_race_assignment(int handle, const race_assignment& races, source_place where) {
  unsigned char record[assignment_bytes];
  // Slot k fills record bytes 2(k - 1) and 2(k - 1) + 1: slot 3 goes to bytes 4 and 5, which are
  // file positions 5 and 6.
  for (int slot = 1; slot <= slot_count; ++slot)
    store_le16(record + static_cast<ptrdiff_t>(slot - 1) * 2, races[slot]);
  bin_write_at(handle, 1, record, assignment_bytes, where);
}

void commit_race_assignment(int handle, const race_assignment& races, source_place where) {
  write_race_assignment(handle, races, where);
  bin_sync_and_close(handle, where);
}

bool operator==(const assignment_file_state& a, const assignment_file_state& b) {
  // With equal lengths, one bound serves both records in the loop below.
  if (a.present != b.present || a.length != b.length) return false;
  for (int i = 0; i < a.length; ++i)
    if (a.record[i] != b.record[i]) return false;
  return true;
}

assignment_file_state read_assignment_file(std::string_view path, source_place where) {
  assignment_file_state found;
  const int handle = bin_next_handle(where);
  if (!bin_open_for_reading_if_present(path, handle, where)) return found;
  const bin_handle_guard guard{handle};
  found.present = true;
  // Past the end the read gives zeros; they stay zeros, so that two finds compare by what the file holds.
  found.length = bin_read_at(handle, 1, found.record, assignment_bytes, where);
  return found;
}

race_assignment races_in(const assignment_file_state& found) {
  if (!found.present) return default_race_assignment();
  race_assignment races{};
  // All slots are decoded whatever the length: after a 10-byte read, bytes 10 to 21 are still
  // zero, so slots 6 to 11 give 0.
  for (int slot = 1; slot <= slot_count; ++slot)
    races[slot] = load_le16(found.record + static_cast<ptrdiff_t>(slot - 1) * 2);
  return races;
}
