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

// The options, as the option block shows them. --set takes pairs separated by set_pair_separator, each a
// slot, set_pair_joiner and a race: "3=7,5=bird man".
inline constexpr int set_option = first_own_option + 1;
inline constexpr int defaults_option = first_own_option + 2;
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
slot_settings read_slot_settings(const command_line& line, const program_options& options);

// The assignment `settings` make of the stored `races`.
race_assignment settled_races(const slot_settings& settings, const race_assignment& races);

// --set and --defaults: under the lock of the game directory `game_dir`, held alone from the read to the end
// of the save, reads its assignment file, changes it as `settings` say and saves both files as S does
// (backups as `backups` say), then ends the program with status 0 and nothing printed.
[[noreturn]] void set_assignment(std::string_view program, const std::string& game_dir,
                                 const slot_settings& settings, const hull_lists& table,
                                 const backup_settings& backups);
