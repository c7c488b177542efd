// screen.h: the assignment screen: title, heading, the blue area, one row per player slot, the key help.
#pragma once
#include <string_view>

#include "console/console.h"
#include "hullmix/state.h"
#include "screen/presenter.h"

inline constexpr int first_slot_screen_row = 4;  // slot row k stands on screen row k + 3

// Where the fixed texts stand, and the rows of the blank area behind the slot rows.
inline constexpr int title_row = 1;
inline constexpr int heading_row = 3;
inline constexpr int title_col = 20;  // the heading starts in the same column
inline constexpr int blank_area_first_row = 4;
inline constexpr int blank_area_last_row = 22;
inline constexpr int help_row = 25;

inline constexpr std::string_view title_text = "     Hullshuffler 3.2 Program ";
inline constexpr std::string_view heading_text = "Hullshuffler                        ";
inline constexpr std::string_view help_text = " <D>efaults  <Arrow keys> <Enter> <S>ave <C>ancel         ";

inline constexpr std::string_view slot_labels[slot_count] = {
    " Player 1 is a:    ", " Player 2 is a:    ", " Player 3 is a:    ", " Player 4 is a:    ",
    " Player 5 is a:    ", " Player 6 is a:    ", " Player 7 is a:    ", " Player 8 is a:    ",
    " Player 9 is a:    ", " Player 10 is a:   ", " Player 11 is a:   ",
};

// Screen rows that hold no text on any screen of the editor, in the order a terminal of fewer than 25 rows
// leaves them out; and the columns that hold all its text (the key help is the widest, 58 characters).
inline constexpr int spare_screen_rows[] = {24, 2, 21, 20, 19, 18, 17, 16, 15};
inline constexpr int text_columns = 58;
inline constexpr int spare_screen_row_count = sizeof spare_screen_rows / sizeof spare_screen_rows[0];

// The command's name, as --help, --version and the notice of a terminal too small say it. Lines on standard
// error name the program as it was run (program_name, process/way_out.h).
inline constexpr std::string_view hullmix_name = "hullmix";

// How the editor's screen fits a smaller terminal.
inline constexpr screen_fit editor_screen_fit = {
    hullmix_name, text_columns, con_rows - spare_screen_row_count, spare_screen_rows, spare_screen_row_count,
};

// The 19-character label in front of the race name of slot k (1..11).
std::string_view slot_row_label(int slot);

// Title, heading, the blank area of rows 4..22 and every slot row; sets row_count to 11.
void draw_screen(editor_state& state);
// Slot row k in 7 on 1.
void draw_row_normal(const editor_state& state, int slot);
// Slot row k in 7 on 12.
void draw_row_highlighted(const editor_state& state, int slot);
// The label, the race name and blanks up to column 79 from the cursor, in the current colours; a line end.
void write_row_text(const editor_state& state, int slot);
// The key help on row 25.
void draw_help_line();

// Rows of the screen as they stood, to be put back after a notice that stood over them.
inline constexpr int saved_rows_limit = 2;
struct screen_rows {
  int first = 1;
  int count = 0;  // 0..saved_rows_limit
  con_cell cells[saved_rows_limit][con_cols];
};
// The `count` rows from row `first` as they stand.
screen_rows save_screen_rows(int first, int count);
// Puts the rows back, every cell's character and colours.
void restore_screen_rows(const screen_rows& rows);
