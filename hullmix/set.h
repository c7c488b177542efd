// set.h: hullmix --set and --defaults: the races a script gives slots on the command line, read and checked
// before any file is opened, and their save without the screen, the stored assignment read and both files
// written under one hold of the game directory's lock, byte for byte as S writes them after the same edits.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "files/backup.h"
#include "frame/command_line.h"
#include "game/slots.h"
#include "hullmix/hulls.h"

// The ids of hullmix's own options, all of them here, one after another, so that no two can share one.
inline constexpr int list_option = first_own_option;
inline constexpr int set_option = list_option + 1;
inline constexpr int defaults_option = set_option + 1;

// The options, as the option block shows them. --set takes pairs separated by set_pair_separator, each a
// slot, set_pair_joiner and a race: "3=7,5=bird man".
inline constexpr char set_pair_separator = ',';
inline constexpr char set_pair_joiner = '=';
inline constexpr option_row set_option_row = {
    set_option,
    "",
    "--set",
    option_value::required,
    "SLOT=RACE,...",
    "give each SLOT (1 to 11) the RACE (1 to 11, or its name in any case) and save as S does, without the "
    "screen and without keys; may be given more than once",
};
inline constexpr option_row defaults_option_row = {
    defaults_option,
    "",
    "--defaults",
    option_value::none,
    "",
    "with --set, change the default assignment (slot k gets race k) instead of the stored one; alone, save "
    "the default assignment",
};

// -n: the preview of the save that --set or --defaults would make, which writes nothing.
inline constexpr option_row preview_option_row = {
    dry_run_option,
    "-n",
    "--dry-run",
    option_value::none,
    "",
    "with --set or --defaults, save nothing: print one line for each slot whose race the save would "
    "change, then the --check line of each other row of the ship list it would write; exit status 0",
};
// The refusal of -n without a save to preview, after "hullmix: ".
inline constexpr std::string_view preview_refusal = "option '--dry-run' needs '--set' or '--defaults'";

// A preview line of a slot whose race the save changes, between the slot, the old race and the new one:
// "slot 3: race 6 (Cyborg) -> race 7 (Crystalline)"; a number that names no race has no name: "slot 4:
// race 0 -> race 4 (Fascist)".
inline constexpr std::string_view preview_head = "slot ";
inline constexpr std::string_view preview_race = ": race ";
inline constexpr std::string_view preview_name = " (";
inline constexpr std::string_view preview_name_tail = ")";
inline constexpr std::string_view preview_arrow = " -> race ";

// The refusal of a pair, after "hullmix: ": set_refusal_head, the pair as given, set_refusal_for, the
// option's name, set_refusal_why and the reason; a pair that sets a slot set already names the other after
// set_reason_twice and ends with set_refusal_end:
// "invalid pair '3=Klingon' for '--set': the race is neither 1 to 11 nor a race's name",
// "invalid pair '3=fed' for '--set': slot 3 is set already by '3=7'".
inline constexpr std::string_view set_refusal_head = "invalid pair '";
inline constexpr std::string_view set_refusal_for = "' for '";
inline constexpr std::string_view set_refusal_why = "': ";
inline constexpr std::string_view set_reason_not_a_pair = "not SLOT=RACE";
inline constexpr std::string_view set_reason_slot = "the slot is not 1 to 11";
inline constexpr std::string_view set_reason_race = "the race is neither 1 to 11 nor a race's name";
inline constexpr std::string_view set_reason_twice_head = "slot ";
inline constexpr std::string_view set_reason_twice = " is set already by '";
inline constexpr std::string_view set_refusal_end = "'";

// What --set and --defaults ask for: whether to start from the default assignment, and the race each slot
// gets (0 for a slot they leave as it is).
struct slot_settings {
  bool asked = false;  // --set or --defaults was given
  bool from_defaults = false;
  int16_t races[slot_count] = {};
};

// The race `text` names: its number 1..11 (decimal digits) or its name in any letter case, blanks around it
// aside; 0 when it names none.
int16_t race_named(std::string_view text);

// Reads every --set and --defaults of `line`; a pair that is not SLOT=RACE, a slot or a race that is not
// one, or a slot set twice is refused as refuse_command_line refuses (status 2), before any file is opened.
slot_settings read_slot_settings(const command_line& line);

// The assignment `settings` make of the stored `races`.
race_assignment settled_races(const slot_settings& settings, const race_assignment& races);

// --set and --defaults: under the lock of the game directory `game_dir`, held alone from the read to the end
// of the save, reads its assignment file, changes it as `settings` say and saves both files as S does
// (backups as `backups` say), then ends the program with status 0 and nothing printed.
[[noreturn]] void set_assignment(const std::string& game_dir, const slot_settings& settings,
                                 const hull_lists& table, const backup_settings& backups);

// The preview line of slot `slot` whose race goes from `from` to `to`, without its LF.
std::string preview_line(int slot, int16_t from, int16_t to);

// -n with --set or --defaults: under the shared lock of the game directory `game_dir`, reads its files and
// prints what the save of `settings` would change, writing nothing: the --check line of an assignment file
// it would create or lengthen, one preview line per slot whose race changes, then the --check line of each
// other slot whose row of the ship list it would write; nothing when it would change nothing. Ends the
// program with status 0.
[[noreturn]] void preview_assignment(const std::string& game_dir, const slot_settings& settings,
                                     const hull_lists& table);
