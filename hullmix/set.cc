// set.cc: --set and --defaults: the pairs read off the command line, then the read and the save of the
// assignment under the game directory's lock held alone.
#include "hullmix/set.h"

#include <string>

#include "base/quote.h"
#include "files/lock.h"
#include "files/names.h"
#include "frame/fatal.h"
#include "frame/program.h"
#include "hullmix/queries.h"
#include "hullmix/save.h"
#include "process/way_out.h"

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of `text` when it is decimal digits alone and names one of 1..`highest`, else 0.
int number_in(std::string_view text, int highest) {
  if (text.empty()) return 0;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    if (value > highest) continue;  // out of range already; the digits are still looked at
    value = value * 10 + (c - '0');
  }
  return value <= highest ? value : 0;
}

[[noreturn]] void refuse_pair(std::string_view pair, std::string_view reason) {
  std::string why(set_refusal_head);
  why += printable_word(pair);
  why += set_refusal_for;
  why += set_option_row.long_name;
  why += set_refusal_why;
  why += reason;
  refuse_command_line(why);
}

}  // namespace

int16_t race_named(std::string_view text) {
  text = trimmed(text);
  if (const int number = number_in(text, race_count); number > 0) return static_cast<int16_t>(number);
  const std::string wanted = ascii_upper(text);
  for (int race = 1; race <= race_count; ++race)
    if (ascii_upper(race_name(race)) == wanted) return static_cast<int16_t>(race);
  return 0;
}

slot_settings read_slot_settings(const command_line& line) {
  slot_settings settings;
  // The pair that set each slot, for the refusal of a second one.
  std::string set_by[slot_count];
  for (const given_option& given : line.options) {
    if (given.id == defaults_option) {
      settings.asked = true;
      settings.from_defaults = true;
    }
    if (given.id != set_option) continue;
    settings.asked = true;
    std::string_view rest = given.value;
    for (;;) {
      const size_t cut = rest.find(set_pair_separator);
      const std::string_view pair = rest.substr(0, cut);
      const size_t joint = pair.find(set_pair_joiner);
      if (joint == std::string_view::npos || trimmed(pair.substr(0, joint)).empty() ||
          trimmed(pair.substr(joint + 1)).empty())
        refuse_pair(pair, set_reason_not_a_pair);
      const int slot = number_in(trimmed(pair.substr(0, joint)), slot_count);
      if (slot == 0) refuse_pair(pair, set_reason_slot);
      const int16_t race = race_named(pair.substr(joint + 1));
      if (race == 0) refuse_pair(pair, set_reason_race);
      if (settings.races[slot - 1] != 0)
        refuse_pair(pair, std::string(set_reason_twice_head) + std::to_string(slot) +
                              std::string(set_reason_twice) + set_by[slot - 1] +
                              std::string(set_refusal_end));
      settings.races[slot - 1] = race;
      set_by[slot - 1] = std::string(pair);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  return settings;
}

race_assignment settled_races(const slot_settings& settings, const race_assignment& races) {
  race_assignment out = settings.from_defaults ? default_race_assignment() : races;
  for (int slot = 1; slot <= slot_count; ++slot)
    if (settings.races[slot - 1] != 0) out[slot] = settings.races[slot - 1];
  return out;
}

void set_assignment(const std::string& game_dir, const slot_settings& settings, const hull_lists& table,
                    const backup_settings& backups) {
  // One hold of the lock from the read to the save's last byte: another run's save cannot come between
  // them, so none is lost.
  lock_game_directory(game_dir, lock_kind::exclusive);
  const assignment_file_state loaded = read_assignment_file(assignment_path(game_dir));
  const race_assignment races = settled_races(settings, races_in(loaded));
  const save_outcome done = save_assignment_and_ship_list(game_dir, loaded, races, table, backups);
  // Only a program that writes the file without the lock can change it in between; its save stands.
  if (!done.saved) end_with_changed_note(assignment_path(game_dir));
  end_program();
}

namespace {

// A race as a preview line names it: its number, and its name in brackets when it has one.
std::string previewed_race(int16_t race) {
  std::string out = std::to_string(race);
  if (race < 1 || race > race_count) return out;
  out += preview_name;
  out += race_name(race);
  out += preview_name_tail;
  return out;
}

}  // namespace

std::string preview_line(int slot, int16_t from, int16_t to) {
  std::string out(preview_head);
  out += std::to_string(slot);
  out += preview_race;
  out += previewed_race(from);
  out += preview_arrow;
  out += previewed_race(to);
  return out;
}

void preview_assignment(const std::string& game_dir, const slot_settings& settings, const hull_lists& table) {
  lock_game_directory(game_dir, lock_kind::shared);
  const assignment_file_state found = read_assignment_file(assignment_path(game_dir));
  const race_assignment stored = races_in(found);
  const race_assignment races = settled_races(settings, stored);
  const save_changes changes = changes_of_save(game_dir, found, races, table);
  dir_unlock();
  std::string out;
  if (const std::string line = assignment_check_line(found); !line.empty()) out += line + "\n";
  for (int slot = 1; slot <= slot_count; ++slot)
    if (races[slot] != stored[slot]) out += preview_line(slot, stored[slot], races[slot]) + "\n";
  for (int slot = 1; slot <= slot_count; ++slot)
    if (races[slot] == stored[slot] && changes.rows[slot - 1])
      out += ship_check_line(slot, races[slot]) + "\n";
  write_out(out);
  end_program();
}
