// opslabel.h: the mission label patcher: scans a fixed stretch of PLANETS.EXE for the special-mission label
// texts and overwrites each occurrence in place with a replacement of the same length; or, as a dry run,
// reports the same changes and writes none.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "files/backup.h"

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
inline constexpr std::string_view opslabel_name = "opslabel";    // as its lines on standard error name it

inline constexpr std::string_view client_file_name = "PLANETS.EXE";
inline constexpr int32_t scan_first_position = 250000;
inline constexpr int32_t scan_last_position = 260000;
inline constexpr int scan_length = scan_last_position - scan_first_position + 1;
inline constexpr int scan_window_size = 20;

// The state of a scan: the client file's handle, whether its writes are left out, the current scan position,
// the 20 bytes that end at it, the changes reported so far, and the client's backup.
struct scan_state {
  int handle = 0;
  bool dry_run = false;
  int32_t position = 0;
  unsigned char window[scan_window_size];
  int changes = 0;
  file_backup backup;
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

// Compares the window's first bytes with `label`; on a match makes the client's backup when it is the first
// (see back_up_before_first_write), writes the report line and then `replacement` over the label's bytes,
// which start 19 bytes before the current scan position, unless the scan is a dry run, and counts the change.
void check_label(scan_state& scan, std::string_view label, std::string_view replacement);

// The whole program: opslabel [-n] [-b | --backup[=CONTROL]] [-S SUFFIX] [--] [GAME_DIRECTORY]; scans and
// patches PLANETS.EXE in the game directory, then ends through end_program. A missing PLANETS.EXE raises
// "File not found"; --help / --version answer and touch no file; a dry run opens the file for reading alone
// and writes nothing. A backup asked for is made at the first label found, and not at all when none is.
void run_opslabel(int argc, char** argv);
