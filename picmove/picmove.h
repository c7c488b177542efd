// picmove.h: the picture installation run: copies each assigned race's two pictures from PATCH.PLN into the
// resource records that the library names for the slot, in RESOURCE.PLN, reporting each slot; or, as a dry
// run, does all of it but the writes and says on standard error what a real run would do; or, as a check,
// lists the slots that a real run would install and are not installed yet.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "game/slots.h"

inline constexpr std::string_view picmove_module = "PICMOVE";  // the module the fatal report names
// The command's name, as --help and --version say it; lines on standard error name the program as it was
// run (program_name, process/way_out.h), which is this name when it runs as installed.
inline constexpr std::string_view picmove_name = "picmove";

// The files, in the game directory.
inline constexpr std::string_view assignment_file_name = "TALVOR.DAT";
inline constexpr std::string_view resource_file_name = "RESOURCE.PLN";
inline constexpr std::string_view library_file_name = "PATCH.PLN";

// A slot's report line: the head, the slot number, the middle, the race number.
inline constexpr std::string_view slot_report_head = "Player ";
inline constexpr std::string_view slot_report_middle = " picture switched to race:";

// The dry run's summary line on standard error, after the program's name and ": ":
// "dry run: 10 slots would be installed, slot 6 skipped (race 0); nothing written", with one
// ", slot S skipped (race R)" for each slot without a race, in slot order.
inline constexpr std::string_view install_dry_run_head = "dry run: ";
inline constexpr std::string_view install_dry_run_one_installed = " slot would be installed";
inline constexpr std::string_view install_dry_run_many_installed = " slots would be installed";
inline constexpr std::string_view install_dry_run_skipped_head = ", slot ";
inline constexpr std::string_view install_dry_run_skipped_middle = " skipped (race ";
inline constexpr std::string_view install_dry_run_skipped_tail = ")";
inline constexpr std::string_view install_dry_run_tail = "; nothing written";

// A line of --check on standard output, for a slot that a run would install but is not installed, between
// the slot, the race and its name: "slot 3: race 7 (Crystalline) not installed".
inline constexpr std::string_view slot_check_head = "slot ";
inline constexpr std::string_view slot_check_race = ": race ";
inline constexpr std::string_view slot_check_name = " (";
inline constexpr std::string_view slot_check_tail = ") not installed";

// The note after the fatal report of a library too short for a picture, between the library's path, its
// length, the race, which picture and the length the picture needs:
// "/srv/game1/PATCH.PLN: 22100 bytes, too short for race 3's first picture (needs 27577)".
inline constexpr std::string_view short_library_length = ": ";
inline constexpr std::string_view short_library_race = " bytes, too short for race ";
inline constexpr std::string_view short_library_first = "'s first picture (needs ";
inline constexpr std::string_view short_library_second = "'s second picture (needs ";
inline constexpr std::string_view short_library_tail = ")";

// What a run did, or in a dry run would have done, slot by slot.
struct install_tally {
  int installed = 0;
  int skipped = 0;
  int skipped_slots[slot_count] = {};
  int16_t skipped_races[slot_count] = {};
};

// The summary line of a dry run that ended with `tally`, without the program's name and the line end.
std::string install_dry_run_summary(const install_tally& tally);

// The --check line of slot `slot` with race `race` (1..11), without its line end.
std::string slot_check_line(int slot, int16_t race);

// The whole program: picmove [-n | --dry-run | --check] [--assignment FILE] [-b | --backup[=CONTROL]]
// [-S SUFFIX] [--] [GAME_DIRECTORY]; ends through end_program. A missing RESOURCE.PLN or PATCH.PLN raises
// "File not found" before either is opened; --help / --version touch no file; a dry run and a check open no
// file for writing and write none. A backup asked for is made just before the run's first change to the
// resource file, and not at all by a run that changes none.
void run_picmove(int argc, char** argv);
