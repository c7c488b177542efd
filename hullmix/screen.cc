// screen.cc: drawing the assignment screen on the console model.
#include "hullmix/screen.h"

#include <string>

#include "console/console.h"

// Paints the assignment screen through the con_ calls, whose rows and columns count from 1. The
// row painters choose the colours and place the cursor, and write_row_text relies on both being
// set. Slot k indexes state.races directly but slot_labels at k - 1.
std::string_view slot_row_label(int slot) { return slot_labels[slot - 1]; }

void draw_screen(editor_state& state) {
  con_set_color(14, 1);
  con_locate(title_row, title_col);
  con_write_line(title_text);
  con_locate(heading_row, title_col);
  con_write(heading_text);
  state.row_count = slot_count;
  con_set_color(7, 1);
  const std::string blank_row(con_cols, ' ');
  // Blanked before the slot rows are drawn, since rows 4..14 are theirs too; rows 23 and 25 are
  // left as they stand.
  for (int r = blank_area_first_row; r <= blank_area_last_row; ++r) {
    con_locate(r, 1);
    con_write(blank_row);
  }
  for (int k = 1; k <= state.row_count; ++k) {
    if (k == state.current_row)
      draw_row_highlighted(state, k);
    else
      draw_row_normal(state, k);
  }
}

void draw_row_normal(const editor_state& state, int slot) {
  con_set_color(7, 1);
  con_locate(slot + first_slot_screen_row - 1, 1);
  write_row_text(state, slot);
}

void draw_row_highlighted(const editor_state& state, int slot) {
  con_set_color(7, 12);
  con_locate(slot + first_slot_screen_row - 1, 1);
  write_row_text(state, slot);
}

void write_row_text(const editor_state& state, int slot) {
  con_write(slot_row_label(slot));
  con_write(race_name(state.races[slot]));
  // 80 - c, not 81 - c: column 80 keeps the colours of the blank area behind the rows.
  const int c = con_cursor_col();
  // After a 19-character label and "Fed" the cursor is at column 23, so 57 blanks fill columns
  // 23..79.
  con_write_line(std::string(static_cast<size_t>(con_cols - c), ' '));
}

void draw_help_line() {
  con_locate(help_row, 1);
  con_set_color(14, 2);
  con_write(help_text);
}

screen_rows save_screen_rows(int first, int count) {
  screen_rows rows;
  rows.first = first;
  rows.count = count;
  const con_picture model = con_model();
  for (int r = 0; r < count; ++r)
    for (int c = 0; c < con_cols; ++c) rows.cells[r][c] = model.cells[first - 1 + r][c];
  return rows;
}

void restore_screen_rows(const screen_rows& rows) {
  for (int r = 0; r < rows.count; ++r) {
    const con_cell* cells = rows.cells[r];
    // A run of cells in one colour pair goes back in one write; the attribute gives the colours back.
    for (int c = 0; c < con_cols;) {
      int end = c;
      std::string text;
      while (end < con_cols && cells[end].attr == cells[c].attr)
        text.push_back(static_cast<char>(cells[end++].ch));
      const unsigned char attr = cells[c].attr;
      // Bit 7 is blink, which con_set_color takes as 16 added to the foreground: 0xD4 goes back as
      // 20 on 5. A background given as 12 was kept as 4, and 4 gives the same attribute again.
      con_set_color((attr & 0x0F) | ((attr & 0x80) != 0 ? 16 : 0), (attr >> 4) & 0x07);
      con_locate(rows.first + r, c + 1);
      con_write(text);
      c = end;
    }
  }
}
