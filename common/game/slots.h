// slots.h: player slots, races and the 22-byte race assignment file shared by hullmix and picmove.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/error.h"

inline constexpr int slot_count = 11;
inline constexpr int race_count = 11;
inline constexpr int assignment_bytes = 2 * slot_count;  // the race assignment record

// One race number per player slot; slot k (1..11) is races[k - 1]. Any value is legal; only 1..11 name
// a race.
struct race_assignment {
  int16_t races[slot_count];
  int16_t& operator[](int slot) { return races[slot - 1]; }
  int16_t operator[](int slot) const { return races[slot - 1]; }
};

// The race's name; "" for every value outside 1..11.
std::string_view race_name(int race);
// Slot k holds race k.
race_assignment default_race_assignment();
// The assignment stored at `path`, read with the file opened for reading alone; the default when no ordinary
// file of that name is there (bin_open_for_reading_if_present). Creates nothing.
race_assignment load_race_assignment_read_only(std::string_view path,
                                               source_place where = source_place::current());
// As load_race_assignment_read_only for a file that a host named and that must be there: raises "File not
// found" when it is not, instead of giving the default.
race_assignment load_race_assignment_named(std::string_view path,
                                           source_place where = source_place::current());
// Writes the 22-byte record at positions 1..22 of the file open under `handle` in one write, so that a
// kill leaves the old record or the new one; bytes after 22 are kept.
void write_race_assignment(int handle, const race_assignment& races,
                           source_place where = source_place::current());
// A save's commit point: writes the record into the file open under `handle` as write_race_assignment does,
// puts the file on the medium and closes it (bin_sync_and_close). A file that was there commits by that one
// 22-byte write in place; a new one, written under its temporary name (bin_open_to_rewrite), by the rename
// to its own name. Before it the next load finds the assignment as it was, after it the new one.
void commit_race_assignment(int handle, const race_assignment& races,
                            source_place where = source_place::current());

// The race assignment file as a run found it: whether it was there, and the bytes of its record it held
// (fewer than 22 when it is shorter). Two finds that are equal hold the same assignment, and a change to it
// by anyone shows as a difference.
struct assignment_file_state {
  bool present = false;
  int length = 0;  // 0..assignment_bytes
  unsigned char record[assignment_bytes] = {};
};
bool operator==(const assignment_file_state& a, const assignment_file_state& b);

// Reads the record of the race assignment file at `path` for reading alone, under the rules of
// load_race_assignment_read_only: absent when no ordinary file of that name is there. Creates nothing.
assignment_file_state read_assignment_file(std::string_view path,
                                           source_place where = source_place::current());
// The assignment a find holds: the default for an absent file, 0 for each slot whose bytes are missing.
race_assignment races_in(const assignment_file_state& found);
