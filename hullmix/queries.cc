// queries.cc: --list and --check: the assignment file and the ship list read under the shared lock, then
// the lines printed.
#include "hullmix/queries.h"

#include <cstring>

#include "base/byte_order.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "files/names.h"
#include "frame/fatal.h"
#include "frame/program.h"
#include "hullmix/save.h"
#include "terminal/terminal.h"

namespace {

// The ship list as a query finds it: its first ship_list_bytes bytes (zeros past its end) and how many of
// them it holds.
struct stored_ship_list {
  unsigned char bytes[ship_list_bytes];
  int bytes_held;
};

void read_ship_list(const std::string& path, stored_ship_list& list) {
  std::memset(list.bytes, 0, sizeof list.bytes);
  list.bytes_held = 0;
  const int handle = bin_next_handle();
  if (!bin_open_for_reading_if_present(path, handle)) return;
  const bin_handle_guard guard{handle};
  list.bytes_held = bin_read_at(handle, 1, list.bytes, ship_list_bytes);
}

// Whether slot `slot`'s row of `list` is whole and holds the hull list of race `race` (1..11).
bool row_holds(const stored_ship_list& list, int slot, int race, const hull_lists& table) {
  const int32_t start = ship_list_position(slot, 1) - 1;
  if (list.bytes_held < start + ship_list_row_bytes) return false;
  for (int s = 1; s <= hull_list_size; ++s)
    if (load_le16(list.bytes + ship_list_position(slot, s) - 1) != table.hulls[race - 1][s - 1]) return false;
  return true;
}

}  // namespace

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

void list_assignment(std::string_view program, const std::string& game_dir) {
  lock_game_directory(program, game_dir, lock_kind::shared);
  const assignment_file_state stored = read_assignment_file(assignment_path(game_dir));
  dir_unlock();
  const race_assignment races = races_in(stored);
  if (!stored.present)
    write_note_line(program, std::string(assignment_base_name) + std::string(list_default_middle) +
                                 absolute_dir(game_dir) + std::string(list_default_tail));
  std::string out;
  for (int slot = 1; slot <= slot_count; ++slot) out += list_line(slot, races[slot]) + "\n";
  term_write_out(out);
  end_program();
}

void check_ship_list(std::string_view program, const std::string& game_dir, const hull_lists& table) {
  lock_game_directory(program, game_dir, lock_kind::shared);
  const assignment_file_state stored = read_assignment_file(assignment_path(game_dir));
  stored_ship_list list;
  read_ship_list(ship_list_path(game_dir), list);
  dir_unlock();
  const race_assignment races = races_in(stored);
  std::string out;
  const std::string name(assignment_base_name);
  if (!stored.present) {
    out += name + std::string(assignment_check_missing) + "\n";
  } else if (stored.length < assignment_bytes) {
    out += name + std::string(assignment_check_short_head) + std::to_string(stored.length) +
           std::string(assignment_check_short_middle) + std::to_string(assignment_bytes) +
           std::string(assignment_check_short_tail) + "\n";
  }
  for (int slot = 1; slot <= slot_count; ++slot) {
    const int16_t race = races[slot];
    // A slot without a race keeps its row whatever it holds, so a save changes nothing there.
    if (race < 1 || race > race_count || row_holds(list, slot, race, table)) continue;
    out += ship_check_line(slot, race) + "\n";
  }
  term_write_out(out);
  end_program(out.empty() ? 0 : 1);
}
