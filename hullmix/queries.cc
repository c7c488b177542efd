// queries.cc: --list and --check: the assignment file and the ship list read under the shared lock, then
// the lines printed.
#include "hullmix/queries.h"

#include <cstring>

#include "files/binfile.h"
#include "files/lock.h"
#include "files/names.h"
#include "frame/fatal.h"
#include "frame/program.h"
#include "hullmix/save.h"
#include "process/way_out.h"

namespace {

// Answers --list and --check from the files of a game directory. Both commands read what they need
// under the shared lock, let it go, and only then turn the stored assignment into races and print.
// The line builders return bare text; the commands put line_head before it and the LF after it,
// and gather all lines into one string for a single write.
void read_ship_list(const std::string& path, stored_ship_list& list) {
  // Set before the open, so a missing file leaves a defined result: no bytes held, hence no whole
  // row, and --check reports each slot that has a race.
  std::memset(list.bytes, 0, sizeof list.bytes);
  list.bytes_held = 0;
  const int handle = bin_next_handle();
  if (!bin_open_for_reading_if_present(path, handle)) return;
  const bin_handle_guard guard{handle};
  list.bytes_held = bin_read_at(handle, 1, list.bytes, ship_list_bytes);
}

}  // namespace

// The second separator is written even when the name is empty, so the field count stays the same:
// slot 4 with race 0 gives "4\t0\t".
std::string list_line(int slot, int16_t race) {
  std::string out = std::to_string(slot);
  out += list_separator;
  out += std::to_string(race);
  out += list_separator;
  out += race_name(race);
  return out;
}

std::string ship_check_line(int slot, int16_t race) {
  std::string out(ship_check_head);
  out += std::to_string(slot);
  out += ship_check_race;
  out += std::to_string(race);
  out += ship_check_name;
  out += race_name(race);
  out += ship_check_tail;
  return out;
}

// Only a shortfall counts: a file longer than the record, such as 22 bytes and a 4-byte tail,
// yields "" like one of exact length.
std::string assignment_check_line(const assignment_file_state& found) {
  const std::string name(assignment_base_name);
  if (!found.present) return name + std::string(assignment_check_missing);
  if (found.length >= assignment_bytes) return {};
  return name + std::string(assignment_check_short_head) + std::to_string(found.length) +
         std::string(assignment_check_short_middle) + std::to_string(assignment_bytes) +
         std::string(assignment_check_short_tail);
}

int list_assignment(const std::string& game_dir, const std::string& line_head) {
  lock_game_directory(game_dir, lock_kind::shared);
  const assignment_file_state stored = read_assignment_file(assignment_path(game_dir));
  dir_unlock();
  const race_assignment races = races_in(stored);
  // Only a note: races already holds the default assignment here, and the lines below are printed
  // with status 0 all the same.
  if (!stored.present)
    write_note_line(std::string(assignment_base_name) + std::string(list_default_middle) +
                    absolute_dir(game_dir) + std::string(list_default_tail));
  std::string out;
  for (int slot = 1; slot <= slot_count; ++slot) out += line_head + list_line(slot, races[slot]) + "\n";
  write_out(out);
  return 0;
}

int check_ship_list(const std::string& game_dir, const hull_lists& table, const std::string& line_head) {
  // One hold of the lock spans both reads. A save writes the ship list before the assignment, so
  // reading between the two would pair files of different saves.
  lock_game_directory(game_dir, lock_kind::shared);
  const assignment_file_state stored = read_assignment_file(assignment_path(game_dir));
  stored_ship_list list;
  read_ship_list(ship_list_path(game_dir), list);
  dir_unlock();
  const race_assignment races = races_in(stored);
  std::string out;
  // With the file missing, this line comes first and the slots below are still compared, against
  // the default assignment.
  if (const std::string line = assignment_check_line(stored); !line.empty()) out += line_head + line + "\n";
  for (int slot = 1; slot <= slot_count; ++slot) {
    const int16_t race = races[slot];
    // A slot without a race keeps its row whatever it holds, so a save changes nothing there.
    if (race < 1 || race > race_count || ship_list_row_holds(list, slot, race, table)) continue;
    out += line_head + ship_check_line(slot, race) + "\n";
  }
  write_out(out);
  // Each finding adds at least its LF, so an empty string means there was none, even when
  // line_head is "".
  return out.empty() ? 0 : 1;
}
