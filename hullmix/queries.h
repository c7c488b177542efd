// queries.h: what the editor tells a script without its screen, from the game directory's files alone:
// --list, the assignment it would load, and --check, whether a save would change anything. Both only read,
// under the game directory's shared lock, and print plain lines that end in LF.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "hullmix/hulls.h"

// A --list line is the slot, the race number as stored and the race's name, separated by list_separator:
// "3\t7\tCrystalline"; the name is empty for a number outside 1..11.
inline constexpr char list_separator = '\t';

// The line on standard error of a --list that finds no assignment file, after "hullmix: ":
// "TALVOR.HST not found in /srv/game1: the default assignment".
inline constexpr std::string_view list_default_middle = " not found in ";
inline constexpr std::string_view list_default_tail = ": the default assignment";

// The --check line of a slot whose row in the ship list is not its race's hull list (or is missing):
// "slot 3: ship list is not race 7's (Crystalline)".
inline constexpr std::string_view ship_check_head = "slot ";
inline constexpr std::string_view ship_check_race = ": ship list is not race ";
inline constexpr std::string_view ship_check_name = "'s (";
inline constexpr std::string_view ship_check_tail = ")";
// The --check line of an assignment file that a save would create, "TALVOR.HST: not there; a save writes
// it", or lengthen, "TALVOR.HST: 10 of 22 bytes; a save writes the rest".
inline constexpr std::string_view assignment_check_missing = ": not there; a save writes it";
inline constexpr std::string_view assignment_check_short_head = ": ";
inline constexpr std::string_view assignment_check_short_middle = " of ";
inline constexpr std::string_view assignment_check_short_tail = " bytes; a save writes the rest";

// The --list line of slot `slot` holding race number `race`, without its LF.
std::string list_line(int slot, int16_t race);
// The --check line of slot `slot` with race `race` (1..11), without its LF.
std::string ship_check_line(int slot, int16_t race);

// The --check line of the assignment file as `found` (a save writes a file that is not there or short), or
// "" when a save finds it whole; without its LF.
std::string assignment_check_line(const assignment_file_state& found);

// What a --list line starts with when the command answers for several games: the directory as typed and
// list_separator (a --check line: the directory and check_game_separator, frame/program.h).

// The queries read the files of the game directory `game_dir`, as game_directory gives it, under its shared
// lock, taken and let go again; each line they print starts with `line_head`.
// --list: prints one line per slot of the assignment the editor would load, says on standard error when that
// is the default because the file is not there, and gives status 0.
int list_assignment(const std::string& game_dir, const std::string& line_head);
// --check: prints one line for each thing a save of the assignment as loaded would change (the assignment
// file, when it is missing or short; each slot with a race whose row of the ship list is not that race's
// hull list) and gives status 0 when there is none, 1 when there is.
int check_ship_list(const std::string& game_dir, const hull_lists& table, const std::string& line_head);
