// opslabel.h: the mission label patcher: scans a fixed stretch of PLANETS.EXE for the special-mission label
// texts and overwrites each occurrence in place with a replacement of the same length.
#pragma once
#include <cstdint>
#include <string_view>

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

inline constexpr std::string_view client_file_name = "PLANETS.EXE";
inline constexpr int32_t scan_first_position = 250000;
inline constexpr int32_t scan_last_position = 260000;
inline constexpr int scan_length = scan_last_position - scan_first_position + 1;
inline constexpr int scan_window_size = 20;

// The state of a scan: the client file's handle, the current scan position and the 20 bytes that end at it.
struct scan_state {
  int handle = 0;
  int32_t position = 0;
  unsigned char window[scan_window_size];
};

// Stands between the label and its replacement in the report line of a change.
inline constexpr std::string_view label_report_separator = "  being changed to:  ";

// Compares the window's first bytes with `label`; on a match writes the report line and then `replacement`
// over the label's bytes, which start 19 bytes before the current scan position.
void check_label(const scan_state& scan, std::string_view label, std::string_view replacement);

// The whole program: scans and patches PLANETS.EXE in the current directory, then ends through end_program.
// A missing PLANETS.EXE raises "File not found"; --help / --version alone answer and touch no file.
void run_opslabel(int argc, char** argv);
