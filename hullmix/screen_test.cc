// screen_test.cc: the assignment screen cell by cell, the highlight moves and the restore of the defaults.
#include "hullmix/screen.h"

#include "hullmix/hullmix_test_support.h"

namespace {

// Compares the console model with a picture built here by layout, text and attribute cell by cell.
// Five of the tests run the whole editor on a string of keys and look at the screen left when the
// run ends. The last two set up a state themselves and call the drawing functions directly on the
// memory console.
constexpr unsigned char blue = 0x11;        // 1 on 1: the cleared screen
constexpr unsigned char title_attr = 0x1E;  // 14 on 1
constexpr unsigned char area_attr = 0x17;   // 7 on 1
constexpr unsigned char highlight = 0x47;   // 7 on 12, red background
constexpr unsigned char help_attr = 0x2E;   // 14 on 2

// The expected screen: text and attribute of every cell.
struct expected_screen {
  std::string text[con_rows];
  unsigned char attr[con_rows][con_cols];
  // Row and column count from 1. The text row must already be 80 characters long, because put
  // overwrites characters and never appends. A later put wins over an earlier one.
  void put(int row, int col, std::string_view s, unsigned char a) {
    for (size_t i = 0; i < s.size(); ++i) {
      text[row - 1][col - 1 + i] = s[i];
      attr[row - 1][col - 1 + i] = a;
    }
  }
};

// Spelled out rather than asked of race_name, so that a changed name there fails the comparison
// instead of changing both sides.
const char* const default_names[slot_count] = {"Fed",       "Lizard", "Bird Man",    "Fascist",
                                               "Privateer", "Cyborg", "Crystalline", "Empire",
                                               "Robotic",   "Rebel",  "Colonial"};

// The start-up screen with `names` in the slot rows and `current` highlighted.
expected_screen layout(const std::vector<std::string>& names, int current) {
  expected_screen e;
  for (int r = 0; r < con_rows; ++r) {
    e.text[r] = std::string(con_cols, ' ');
    for (int c = 0; c < con_cols; ++c) e.attr[r][c] = blue;
  }
  e.put(1, 20, "     Hullshuffler 3.2 Program ", title_attr);
  e.put(3, 20, "Hullshuffler                        ", title_attr);
  // The area goes in before the slot rows, which then overwrite columns 1..79 of rows 4..14.
  for (int r = 4; r <= 22; ++r) e.put(r, 1, std::string(80, ' '), area_attr);
  for (int k = 1; k <= slot_count; ++k) {
    std::string row = std::string(slot_row_label(k)) + names[k - 1];
    // 79 and not 80: column 80 keeps the area's colours even on the highlighted row.
    row.resize(79, ' ');
    e.put(k + 3, 1, row, k == current ? highlight : area_attr);
  }
  e.put(25, 1, " <D>efaults  <Arrow keys> <Enter> <S>ave <C>ancel         ", help_attr);
  return e;
}

std::vector<std::string> names_of_defaults() { return {std::begin(default_names), std::end(default_names)}; }

// Compares the model with `e`, one failure per row that differs.
void expect_screen(const expected_screen& e) {
  for (int r = 1; r <= con_rows; ++r) {
    EXPECT_EQ(screen_text(r, 1, 80), e.text[r - 1]) << "text of row " << r;
    for (int c = 1; c <= con_cols; ++c) {
      if (screen_attr(r, c) != e.attr[r - 1][c - 1]) {
        ADD_FAILURE() << "row " << r << " column " << c << ": attribute " << std::hex
                      << int(screen_attr(r, c)) << ", expected " << int(e.attr[r - 1][c - 1]);
        // The first wrong attribute ends the row, so a row in the wrong colours throughout gives
        // one failure and not 80.
        break;
      }
    }
  }
}

using screen_test = scratch_dir_test;

TEST_F(screen_test, start_up_screen_with_the_default_assignment) {
  editor_run run = run_editor_with("");
  // With no keys to read, the editor draws its screen and then fails on its first read, which
  // leaves the start-up picture to be examined.
  EXPECT_EQ(run.error, err_input_past_end);
  expect_screen(layout(names_of_defaults(), 1));
  EXPECT_FALSE(file_exists("TALVOR.HST")) << "the load created the file";
}

TEST_F(screen_test, stored_races_outside_1_to_11_show_no_name) {
  // Slots 3, 4, 5 and 11 hold 0, -1, 12 and 32767, on both sides of the valid range; 11 in slot 10
  // is the highest number that still has a name.
  write_whole_file("TALVOR.HST", le16_bytes({3, 3, 0, -1, 12, 3, 3, 3, 3, 11, 32767}));
  run_editor_with("");
  std::vector<std::string> names = {"Bird Man", "Bird Man", "",         "",         "", "Bird Man",
                                    "Bird Man", "Bird Man", "Bird Man", "Colonial", ""};
  expect_screen(layout(names, 1));
  // layout takes its labels from slot_row_label, so this row is spelled out in full: 19 characters
  // of label and 60 blanks make 79.
  EXPECT_EQ(screen_text(6, 1, 79), " Player 3 is a:    " + std::string(60, ' '));
}

TEST_F(screen_test, highlight_moves_and_stops_at_both_ends) {
  struct row {
    const char* name;
    std::string keys;
    int highlighted;
  };
  const row rows[] = {
      {"Up on row 1", key_up_text, 1},
      {"Down twice", key_down_text + key_down_text, 3},
      {"Down twice, Up once", key_down_text + key_down_text + key_up_text, 2},
      {"Down past row 11",
       [] {
         std::string k;
         // Fourteen moves from row 1 would lead to row 15; the highlight has to stop at 11.
         for (int i = 0; i < 14; ++i) k += key_down_text;
         return k;
       }(),
       11},
      {"other keys ignored", "x1Z\x1b " + key_home_text + key_f1_text + key_left_text + key_down_text, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_editor_with(r.keys);
    expect_screen(layout(names_of_defaults(), r.highlighted));
  }
}

TEST_F(screen_test, moves_past_either_end_write_nothing) {
  std::string to_row_11;
  // Ten moves down from row 1 end exactly on row 11, so the extra keys of the second case start at
  // the bottom end.
  for (int i = 0; i < 10; ++i) to_row_11 += key_down_text;
  struct row {
    const char* name;
    std::string keys, more;
  };
  const row rows[] = {
      {"Up on row 1", "", key_up_text + key_up_text},
      {"Down on row 11", to_row_11, key_down_text + key_down_text},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_editor_with(r.keys);
    const std::string before = memory_output();
    run_editor_with(r.keys + r.more);
    // The output is compared and not the screen, because repainting the same row would leave the
    // same cells and go unnoticed. Both runs share their first keys, so any difference comes from
    // the extra ones.
    EXPECT_EQ(memory_output(), before);
  }
}

TEST_F(screen_test, defaults_restored_on_screen_keeping_the_highlighted_row) {
  write_whole_file("TALVOR.HST", le16_bytes({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
  for (const char* d : {"D", "d"}) {
    SCOPED_TRACE(d);
    // Down and Enter open the entry on row 2, and 9 with Enter closes it; only then does D restore
    // the defaults, with row 2 still highlighted.
    run_editor_with(key_down_text + "\r9\r" + d);
    expected_screen e = layout(names_of_defaults(), 2);
    // Row 23 lies below the blank area of rows 4..22, so the repaint does not reach it and it
    // keeps the bar's 7 on 1 instead of the cleared screen's colours.
    e.put(23, 1, std::string(80, ' '), area_attr);  // the closed entry bar
    expect_screen(e);
  }
  EXPECT_EQ(read_whole_file("TALVOR.HST"), le16_bytes({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}))
      << "D wrote the file";
}

TEST_F(screen_test, restore_repaints_the_area_but_not_rows_23_and_25) {
  // Marks drawn before the repaint show which rows it covers.
  con_use_memory();
  editor_state state;
  state.races = default_race_assignment();
  state.current_row = 5;
  con_set_color(3, 3);
  // Rows 4 and 22 are the edges of the repainted area and 15 is its first row below the slots; 23
  // and 25 lie outside it.
  for (int r : {4, 15, 22, 23, 25}) {
    con_locate(r, 1);
    con_write("##");
  }
  draw_screen(state);
  EXPECT_EQ(state.row_count, 11);
  EXPECT_EQ(screen_text(4, 1, 3), " Pl");
  EXPECT_EQ(screen_text(15, 1, 2), "  ");
  EXPECT_EQ(screen_text(22, 1, 2), "  ");
  EXPECT_EQ(screen_attr(22, 1), area_attr);
  // draw_screen does not call draw_help_line, so the mark on row 25 has to survive as well as the
  // one on row 23.
  EXPECT_EQ(screen_text(23, 1, 2), "##");
  EXPECT_EQ(screen_text(25, 1, 2), "##");
  // Slot 5 stands on screen row 8, highlighted from column 1 but not in column 80.
  EXPECT_EQ(screen_attr(8, 1), highlight);
  EXPECT_EQ(screen_attr(8, 80), area_attr);
}

// Rows under a notice come back cell for cell: characters, colours and blink, whatever stood there.
TEST_F(screen_test, rows_saved_before_a_notice_come_back_as_they_were) {
  con_use_memory();
  editor_state state;
  state.races = default_race_assignment();
  draw_screen(state);
  con_set_color(20, 5);  // blinking red on magenta, in the middle of row 23
  con_locate(23, 30);
  con_write("mark");
  con_set_color(15, 0);
  // One cell in its own colours at the very end of the row: the restore has to write columns 1..79
  // as one run and column 80 as another.
  con_locate(22, 80);
  con_write("z");
  con_cell before[2][con_cols];
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < con_cols; ++c) before[r][c] = memory_cell(22 + r, c + 1);
  const screen_rows saved = save_screen_rows(22, 2);
  con_set_color(15, 12);
  con_locate(22, 10);
  // From column 10, 71 characters end exactly at column 80, and the next line is a full row wide.
  con_write_line(std::string(71, 'N'));
  con_write_line(std::string(80, 'n'));
  restore_screen_rows(saved);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < con_cols; ++c) {
      EXPECT_EQ(memory_cell(22 + r, c + 1).ch, before[r][c].ch) << 22 + r << "," << c + 1;
      EXPECT_EQ(memory_cell(22 + r, c + 1).attr, before[r][c].attr) << 22 + r << "," << c + 1;
    }
  EXPECT_EQ(screen_text(21, 1, 3), "   ") << "no row moved";
}

}  // namespace
