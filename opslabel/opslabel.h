// opslabel.h: the mission label patcher: scans a fixed stretch of PLANETS.EXE for the special-mission label
// texts and overwrites each occurrence in place with a replacement of the same length; or, as a dry run,
// reports the same changes and writes none; or, as a check, lists the labels a run would rewrite.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One row of the label table: a label and its same-length replacement.
struct label_row {
  std::string_view label;
  std::string_view replacement;
};

inline constexpr int label_row_count = 12;

// The built-in label table, in the order the rows are checked; the last row repeats row 10 on purpose.
inline constexpr label_row label_table[label_row_count] = {
    {"EXPLORATION", " SPECIAL!! "},
    {"SUPER REFIT", "-----------"},
    {"Hssssss!", "--------"},
    {"SUPER SPY", "---------"},
    {"PILLAGE PLANET!", "---------------"},
    {"ROB SHIP", "--------"},
    {"REPAIR SELF", "-----------"},
    {"LAY WEB MINES", "-------------"},
    {"DARK SENSE", "----------"},
    {"BUILD FIGHTERS", "--------------"},
    {"REBEL GROUND ATTACK", "-------------------"},
    {"BUILD FIGHTERS", "--------------"},
};

inline constexpr std::string_view opslabel_module = "OPSLABEL";  // the module the fatal report names
// The command's name, as --help and --version say it; lines on standard error name the program as it was
// run (program_name, process/way_out.h), which is this name when it runs as installed.
inline constexpr std::string_view opslabel_name = "opslabel";

inline constexpr std::string_view client_file_name = "PLANETS.EXE";
inline constexpr int32_t scan_first_position = 250000;
inline constexpr int32_t scan_last_position = 260000;
inline constexpr int scan_length = scan_last_position - scan_first_position + 1;
inline constexpr int scan_window_size = 20;

// The last position a label can start at and still be found: its first byte stands at the start of the
// 20-byte window that ends at the last scan position.
inline constexpr int32_t scan_last_start = scan_last_position - scan_window_size + 1;

// One change of a run: the label of row `row` of the label table, found starting at 1-based `start`.
struct label_change {
  int32_t start;
  int row;
};

// Stands between the label and its replacement in the report line of a change.
inline constexpr std::string_view label_report_separator = "  being changed to:  ";

// The dry run's summary line on standard error, after the program's name and ": ": the head, then the number
// of changes and the one or the many tail ("dry run: 13 labels would be changed; nothing written"), or the
// head and, for a file with no label in its range, the client's name between the two no-label texts ("dry
// run: no label found: PLANETS.EXE is already patched or is not the game client").
inline constexpr std::string_view patch_dry_run_head = "dry run: ";
inline constexpr std::string_view patch_dry_run_one_change = " label would be changed; nothing written";
inline constexpr std::string_view patch_dry_run_many_changes = " labels would be changed; nothing written";
inline constexpr std::string_view patch_dry_run_no_label_head = "no label found: ";
inline constexpr std::string_view patch_dry_run_no_label_tail =
    " is already patched or is not the game client";

// The summary line of a dry run that found `changes` changes, without the program's name and the line end.
std::string patch_dry_run_summary(int changes);

// A line of --check on standard output, for a label a run would rewrite: its 1-based position, this
// separator and the label ("255009 EXPLORATION").
inline constexpr std::string_view label_check_separator = " ";

// The changes a run makes, found in `range`, the scan_length bytes of the client from scan_first_position
// on as they stood before the run (0 past the end of the file): every label whose first byte lies at
// scan_first_position..scan_last_start, in the order of its start and then of its row.
std::vector<label_change> find_label_changes(const unsigned char* range);

// The bytes change `i` of `changes` writes over its label: its replacement, except that a byte a later
// change covers keeps its byte from `range`, so that every label still to be changed stays whole in the
// file until its own write. The file ends as with the replacements whole, but a run cut off anywhere
// leaves exactly the changes it has not made yet, for --check to list and a rerun to make.
std::string change_bytes(const std::vector<label_change>& changes, size_t i, const unsigned char* range);

// The --check line of a change, without its line end.
std::string label_check_line(const label_change& change);

// The whole program: opslabel [-n | --dry-run | --check] [-b | --backup[=CONTROL]] [-S SUFFIX] [--]
// [GAME_DIRECTORY]; scans and patches PLANETS.EXE in the game directory, then ends through end_program. A
// missing PLANETS.EXE raises "File not found"; --help / --version answer and touch no file; a dry run and a
// check open no file for writing and write nothing. A backup asked for is made at the first label found,
// and not at all when none is.
void run_opslabel(int argc, char** argv);
