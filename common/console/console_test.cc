// console_test.cc: the console model cell by cell, the stream form it collects, its errors, and keys and
// pauses from memory input.
#include "console/console.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/key_names.h"
#include "testing/console_memory.h"
#include "testing/fault_test_support.h"

namespace {

using std::nullopt;

// Reads one row of the model, with `row` counted from 1, as its full 80 characters, trailing
// blanks included. Colours are left out, so a test that cares about them must look at `attr`
// itself.
std::string row_text(int row) {
  std::string s;
  for (const auto& cell : con_model().cells[row - 1]) s.push_back(static_cast<char>(cell.ch));
  return s;
}

// The text of a row without its trailing blanks.
std::string row_start(int row) {
  std::string s = row_text(row);
  // On a blank row `find_last_not_of` gives `npos`, and adding 1 wraps it to 0, so the result is
  // an empty string and not an error.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The attribute counts as much as the character: a blank in other colours fails. That is how the
// tests tell a row that was blanked again from one left as it was.
bool row_is_blank(int row, unsigned char attr) {
  for (const auto& cell : con_model().cells[row - 1])
    if (cell.ch != ' ' || cell.attr != attr) return false;
  return true;
}

// Puts a distinct letter in column 1 of every row: A on row 1 ... Y on row 25.
void mark_rows() {
  // Each write is a single character right after a `con_locate`, so even row 25 gets its letter
  // without a wrap or a scroll. The cursor ends at row 25, column 2, so callers place it again
  // before they write.
  for (int r = 1; r <= con_rows; ++r) {
    con_locate(r, 1);
    con_write(std::string(1, static_cast<char>('A' + r - 1)));
  }
}

// Item text of a chosen length, starting with 'a', so a test can find the cell where the item
// began. The letters repeat after 26.
std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// The console state is one record shared by the whole program, so every test in this group
// attaches memory again before it starts. Tests that loop over cases do the same for each case.
struct console_model : ::testing::Test {
  void SetUp() override { con_use_memory(); }
};

TEST_F(console_model, starts_blank_in_grey_on_black_at_the_top_left) {
  EXPECT_EQ(con_cursor_row(), 1);
  EXPECT_EQ(con_cursor_col(), 1);
  for (int r = 1; r <= con_rows; ++r) EXPECT_TRUE(row_is_blank(r, 0x07)) << "row " << r;
}

TEST(console_attribute, pc_text_attribute_of_colour_pairs) {
  struct attr_case {
    int fg, bg;
    unsigned char attr;
  };
  // For 30 on 8 the foreground is at least 16, which sets bit 7 and leaves 14 in the low bits, and
  // background 8 becomes 0, giving 0x8E.
  const attr_case cases[] = {
      {7, 0, 0x07},  {15, 12, 0x4F}, {1, 1, 0x11},  {0, 7, 0x70},
      {16, 0, 0x80}, {31, 15, 0xFF}, {30, 8, 0x8E}, {14, 1, 0x1E},
  };
  for (const auto& c : cases) EXPECT_EQ(con_attribute(c.fg, c.bg), c.attr) << c.fg << " on " << c.bg;
}

TEST_F(console_model, characters_take_the_current_colours) {
  con_set_color(15, 12);
  con_write("A");
  con_set_color(nullopt, 1);  // background alone keeps the foreground
  con_write("B");
  con_set_color(20, nullopt);  // foreground alone keeps the background
  con_write("C");
  // The reference stays valid after the temporary picture is gone, because `cells` points into the
  // console record itself. For the same reason it would show later writes too.
  const auto& row = con_model().cells[0];
  EXPECT_EQ(row[0].ch, 'A');
  EXPECT_EQ(row[0].attr, 0x4F);
  EXPECT_EQ(row[1].attr, 0x1F);
  EXPECT_EQ(row[2].attr, 0x94);  // foreground 20: colour 4, blinking
}

TEST_F(console_model, fit_rule_starts_an_item_that_does_not_fit_on_a_new_row) {
  struct fit_case {
    int col;
    int length;
    int first_row, first_col;  // where the item's first character lands
    int row_after, col_after;  // con_cursor_row / con_cursor_col afterwards
  };
  // The room left is 81 minus the column. From column 51 that is 30, so 30 letters fit and the
  // column ends at 81, reported as row 6, column 1. From column 52 it is 29, so the item moves
  // down first.
  const fit_case cases[] = {
      {60, 30, 6, 1, 6, 31},  // does not fit: a line end first
      {1, 30, 5, 1, 5, 31},   // column 1: written in place
      {51, 30, 5, 51, 6, 1},  // exactly fits: ends with a pending wrap
      {52, 30, 6, 1, 6, 31},  // one too many
      {80, 1, 5, 80, 6, 1},  {80, 2, 6, 1, 6, 3},
      {1, 100, 5, 1, 6, 21},  // longer than a row from column 1: no line end first, wraps after 80
  };
  for (const auto& c : cases) {
    con_use_memory();
    con_locate(5, c.col);
    con_write(letters(c.length));
    SCOPED_TRACE("col " + std::to_string(c.col) + " length " + std::to_string(c.length));
    EXPECT_EQ(con_model().cells[c.first_row - 1][c.first_col - 1].ch, 'a');
    EXPECT_EQ(con_cursor_row(), c.row_after);
    EXPECT_EQ(con_cursor_col(), c.col_after);
  }
}

TEST_F(console_model, a_full_row_leaves_a_pending_wrap) {
  con_locate(5, 1);
  con_write(std::string(80, 'x'));
  EXPECT_EQ(row_text(5), std::string(80, 'x'));
  // The raw column is 81 while `con_cursor_col` reports 1. Nothing has moved yet: the line end
  // happens only when the next character is written, which is why row 6 is still blank.
  EXPECT_EQ(memory_cursor_col(), 81);
  EXPECT_EQ(con_cursor_col(), 1);
  EXPECT_EQ(con_cursor_row(), 6);
  EXPECT_TRUE(row_is_blank(6, 0x07));
  con_write("y");
  EXPECT_EQ(con_model().cells[5][0].ch, 'y');
  EXPECT_EQ(con_cursor_row(), 6);
  EXPECT_EQ(con_cursor_col(), 2);
}

TEST_F(console_model, empty_text_moves_nothing_even_with_a_pending_wrap) {
  con_locate(3, 1);
  con_write(std::string(80, 'x'));
  con_write("");
  EXPECT_EQ(memory_cursor_row(), 3);
  EXPECT_EQ(memory_cursor_col(), 81);
  con_use_memory_stream();
  // The 80 bytes bring the counted column to 81, and the CR LF of that wrap goes out only ahead of
  // a further byte. The output therefore ends with the last x.
  con_write(std::string(80, 'x'));
  con_write("");
  EXPECT_EQ(memory_output(), std::string(80, 'x'));  // no line end for the empty item either
}

TEST_F(console_model, pending_wrap_on_the_last_rows_reports_row_24) {
  for (int row : {24, 25}) {
    con_use_memory();
    mark_rows();
    con_locate(row, 1);
    con_write(std::string(80, 'x'));
    EXPECT_EQ(con_cursor_row(), 24) << "row " << row;
    EXPECT_EQ(con_cursor_col(), 1);
    // Both starting rows go through the same line end: the row becomes 24 and rows 2 to 24 move up
    // by one. The x's written on row 24 land on row 23, while those on row 25 stay there, since
    // scrolling leaves row 25 alone.
    con_write("y");  // the wrap scrolls the text window
    EXPECT_EQ(con_model().cells[23][0].ch, 'y');
    EXPECT_EQ(row_start(1), "B");
    EXPECT_EQ(row_start(25), row == 25 ? std::string(80, 'x') : "Y");
    if (row == 24) {
      EXPECT_EQ(row_text(23), std::string(80, 'x'));
    }
  }
}

TEST_F(console_model, line_end_on_row_24_scrolls_the_text_window) {
  mark_rows();
  con_set_color(7, 1);  // the new row 24 is blank in the current colours
  con_locate(24, 1);
  // Z replaces the X of row 24 before the line end scrolls it up to row 23. W, which stood on row
  // 23, ends on row 22.
  con_write_line("Z");
  EXPECT_EQ(row_start(1), "B");
  EXPECT_EQ(row_start(22), "W");
  EXPECT_EQ(row_start(23), "Z");
  EXPECT_TRUE(row_is_blank(24, 0x17));
  EXPECT_EQ(row_start(25), "Y");
  EXPECT_EQ(con_cursor_row(), 24);
  EXPECT_EQ(con_cursor_col(), 1);
}

TEST_F(console_model, line_end_on_row_25_goes_to_row_24_and_scrolls_rows_above) {
  mark_rows();
  con_locate(25, 1);
  con_write_line("Q");
  EXPECT_EQ(row_start(1), "B");
  EXPECT_EQ(row_start(23), "X");
  EXPECT_TRUE(row_is_blank(24, 0x07));
  EXPECT_EQ(row_start(25), "Q");
  EXPECT_EQ(con_cursor_row(), 24);
  EXPECT_EQ(con_cursor_col(), 1);
}

TEST_F(console_model, line_end_above_row_24_only_moves_down) {
  mark_rows();
  con_locate(10, 5);
  con_write_line("");
  EXPECT_EQ(con_cursor_row(), 11);
  EXPECT_EQ(con_cursor_col(), 1);
  EXPECT_EQ(row_start(1), "A");
}

TEST_F(console_model, control_characters_in_text) {
  con_locate(2, 1);
  // Bytes 10 and 13 are each a complete line end, so a CR LF pair inside a text would move down
  // two rows.
  con_write("ab\ncd\ref");
  EXPECT_EQ(row_start(2), "ab");
  EXPECT_EQ(row_start(3), "cd");
  EXPECT_EQ(row_start(4), "ef");
  con_write("\a");
  EXPECT_EQ(memory_bells(), 1);  // rung on the screen

  con_use_memory_stream();
  con_write("ab\ncd\ref");
  EXPECT_EQ(memory_output(), "ab\r\ncd\r\nef");
  con_use_memory_stream();
  con_write("a\ab");  // the bell rings, the cursor stays
  // The model is kept up to date in the stream form as well, so its cells can be checked without a
  // screen. The bell byte takes no cell and no column.
  EXPECT_EQ(row_start(1), "ab");
  EXPECT_EQ(memory_bells(), 1);
  EXPECT_EQ(memory_output(), "a\ab");
  con_beep();
  EXPECT_EQ(memory_bells(), 2);
  EXPECT_EQ(memory_output(), "a\ab\a");
}

TEST_F(console_model, tab_writes_blanks_to_the_next_tab_column) {
  struct tab_case {
    int col;
    int row_after, col_after;
  };
  const tab_case cases[] = {
      {1, 5, 9}, {8, 5, 9}, {9, 5, 17}, {75, 6, 1}, {80, 6, 1},
  };
  for (const auto& c : cases) {
    con_use_memory();
    // Background 2 gives the tab's blanks the attribute 0x27, which sets them apart from untouched
    // blanks at 0x07. The characters alone could not show how far the tab reached.
    con_set_color(7, 2);
    con_locate(5, c.col);
    con_write("\t");
    SCOPED_TRACE("tab from column " + std::to_string(c.col));
    EXPECT_EQ(con_cursor_row(), c.row_after);
    EXPECT_EQ(con_cursor_col(), c.col_after);
    // A tab stops at the end of its row: from column 75 it writes six blanks, 75 to 80, and leaves
    // a wrap pending. The cursor then reports row 6, but all the blanks are on row 5.
    const int last = c.row_after == 5 ? c.col_after - 1 : 80;
    for (int col = 1; col <= 80; ++col)
      EXPECT_EQ(con_model().cells[4][col - 1].attr, col >= c.col && col <= last ? 0x27 : 0x07)
          << "column " << col;
  }
  // From a pending wrap the tab wraps first and blanks columns 1..8 of the next row.
  con_use_memory();
  con_locate(5, 1);
  con_write(std::string(80, 'x'));
  con_set_color(7, 3);
  con_write("\t");
  EXPECT_EQ(con_cursor_row(), 6);
  EXPECT_EQ(con_cursor_col(), 9);
  for (int col = 1; col <= 8; ++col) EXPECT_EQ(con_model().cells[5][col - 1].attr, 0x37);
  EXPECT_EQ(con_model().cells[5][8].attr, 0x07);
}

TEST_F(console_model, set_color_errors_change_nothing) {
  struct color_case {
    std::optional<int> fg, bg;
  };
  const color_case bad[] = {
      {nullopt, nullopt}, {32, 0}, {-1, 0}, {7, 16}, {7, -1}, {32, nullopt}, {nullopt, 16},
  };
  con_set_color(3, 5);
  for (const auto& c : bad) {
    // Both values are checked before either is stored. With {7, 16} the foreground is valid, and
    // storing it early would make the next x 0x57 instead of 0x53.
    EXPECT_EQ(error_number_of([&] { con_set_color(c.fg, c.bg); }), err_illegal_function_call);
    con_locate(1, 1);
    con_write("x");
    EXPECT_EQ(con_model().cells[0][0].attr, con_attribute(3, 5));
  }
  EXPECT_EQ(error_number_of([] { con_set_color(31, 15); }), 0);
  EXPECT_EQ(error_number_of([] { con_set_color(0, 0); }), 0);
}

TEST_F(console_model, locate_checks_and_keeps_omitted_coordinates) {
  struct locate_case {
    std::optional<int> row, col;
  };
  const locate_case bad[] = {
      {26, 1}, {0, 1}, {1, 81}, {1, 0}, {26, nullopt}, {nullopt, 81}, {-1, nullopt},
  };
  con_locate(7, 9);
  for (const auto& c : bad) {
    // As with colours, nothing is stored until both coordinates have passed: {1, 81} must not move
    // the cursor to row 1 before the column is refused.
    EXPECT_EQ(error_number_of([&] { con_locate(c.row, c.col); }), err_illegal_function_call);
    EXPECT_EQ(memory_cursor_row(), 7);
    EXPECT_EQ(memory_cursor_col(), 9);
  }
  con_locate(25, 1);
  EXPECT_EQ(con_cursor_row(), 25);
  con_locate(nullopt, 40);
  EXPECT_EQ(con_cursor_row(), 25);
  EXPECT_EQ(con_cursor_col(), 40);
  con_locate(3, nullopt);
  EXPECT_EQ(con_cursor_row(), 3);
  EXPECT_EQ(con_cursor_col(), 40);
  con_locate(nullopt, nullopt);  // nothing given: nothing moves
  EXPECT_EQ(con_cursor_row(), 3);
}

TEST_F(console_model, locate_with_a_column_ends_a_pending_wrap_a_row_alone_does_not) {
  con_locate(5, 1);
  con_write(std::string(80, 'x'));
  // Column 81 is carried along to row 10, so the wrap is now pending there and y lands on row 11,
  // column 1.
  con_locate(10, nullopt);
  EXPECT_EQ(memory_cursor_col(), 81);
  EXPECT_EQ(con_cursor_row(), 11);
  con_write("y");
  EXPECT_EQ(con_model().cells[10][0].ch, 'y');

  con_locate(5, 1);
  con_write(std::string(80, 'x'));
  // Column 80 replaces the pending 81, so z overwrites the last x of row 5 instead of wrapping.
  con_locate(nullopt, 80);
  EXPECT_EQ(con_cursor_row(), 5);
  con_write("z");
  EXPECT_EQ(con_model().cells[4][79].ch, 'z');
}

TEST_F(console_model, clear_blanks_all_rows_in_the_current_colours) {
  mark_rows();
  // Text on row 25 matters here because scrolling never touches that row, while a clear must blank
  // it too.
  con_locate(25, 10);
  con_write("bottom");
  con_set_color(7, 1);
  con_clear();
  for (int r = 1; r <= con_rows; ++r) EXPECT_TRUE(row_is_blank(r, 0x17)) << "row " << r;
  EXPECT_EQ(con_cursor_row(), 1);
  EXPECT_EQ(con_cursor_col(), 1);
}

// After "abc" the first call changes a single cell, a to x. The same function then serves as the
// unchanged case, and after a colour change as the case where only attributes differ.
void rewrite_row_3() {
  con_locate(3, 1);
  con_write("xbc");
}

TEST_F(console_model, only_changed_cells_mark_the_model_and_a_key_poll_presents_it) {
  // One key for each of the nine entries in `changes`, since every round polls once. A new entry
  // needs another k here, or the poll raises "Input past end of file".
  con_use_memory("kkkkkkkkk");
  con_locate(3, 1);
  con_write("abc");
  struct change {
    const char* name;
    void (*act)();
    bool marks;
  };
  // The entries run in order on the same model and build on each other. "The same text again"
  // marks nothing only because the entry before it wrote that text, and the number follows
  // directly after it on row 3.
  const change changes[] = {
      {"new text", rewrite_row_3, true},
      {"the same text again", rewrite_row_3, false},
      {"a number", [] { con_write_number(1, num_form::int16, false); }, true},
      {"colours", [] { con_set_color(1, 2); }, false},
      {"the same text in new colours", rewrite_row_3, true},
      {"a cursor move", [] { con_locate(4, 4); }, false},
      {"a line end without a scroll", [] { con_write_line(""); }, false},
      {"a scroll",
       [] {
         con_locate(24, 1);
         con_write_line("");
       },
       true},
      {"a clear", [] { con_clear(); }, true},
  };
  for (const auto& c : changes) {
    con_poll_key();  // shows the model
    // The poll has already shown the model and cleared its mark, so this second showing must
    // report no change. If the poll did not present, the change made by the round before would
    // appear here.
    con_flush();
    EXPECT_FALSE(memory_last_show_changed()) << c.name;
    c.act();
    con_flush();
    EXPECT_EQ(memory_last_show_changed(), c.marks) << c.name;
  }
}

TEST_F(console_model, number_is_one_item_for_the_fit_rule) {
  con_locate(2, 74);
  con_write_number(12345, num_form::int16, false);  // " 12345 " is 7 long: fits exactly in 74..80
  EXPECT_EQ(row_text(2).substr(73), " 12345 ");
  EXPECT_EQ(con_cursor_row(), 3);
  EXPECT_EQ(con_cursor_col(), 1);

  con_locate(4, 75);
  // The value is held as digits 225 with exponent -2, which puts the point after the first digit.
  // The text fills the row to column 80, and the line end then uses up the pending wrap, so the
  // cursor is on row 5 and not on row 6.
  con_write_number(-2.25, num_form::single, true);  // "-2.25 " is 6 long: fits in 75..80, then a line end
  EXPECT_EQ(row_text(4).substr(74), "-2.25 ");
  EXPECT_EQ(con_cursor_row(), 5);

  con_locate(6, 76);
  // From column 76 only 5 columns are left for 6 characters, so the item starts on row 7 and its
  // own line end leads to row 8.
  con_write_number(-2.25, num_form::single, true);  // does not fit: next row, then a line end
  EXPECT_EQ(row_start(7), "-2.25");
  EXPECT_EQ(con_cursor_row(), 8);
  EXPECT_EQ(con_cursor_col(), 1);
}

// The stream form counts its own column; screen operations write nothing there and move nothing.
TEST_F(console_model, stream_form_line_ends_fit_and_wrap) {
  con_use_memory_stream();
  con_write_line("one");
  con_write("two\nthree\r");
  con_write_line("");
  EXPECT_EQ(memory_output(), "one\r\ntwo\r\nthree\r\n\r\n");

  con_use_memory_stream();
  con_write(std::string(60, 'a'));
  // The room is 81 - 61 = 20 columns, fewer than the 30 of this item, so CR LF goes out first.
  con_write(std::string(30, 'b'));  // does not fit in the counted column 61
  EXPECT_EQ(memory_output(), std::string(60, 'a') + "\r\n" + std::string(30, 'b'));

  con_use_memory_stream();
  con_write(std::string(100, 'c'));  // wraps after the 80th byte
  EXPECT_EQ(memory_output(), std::string(80, 'c') + "\r\n" + std::string(20, 'c'));

  con_use_memory_stream();
  con_write("ab");
  con_locate(10, 70);  // no screen: the counted column stays 3
  // Had the locate moved the counted column to 70, these 30 bytes would not fit and a line end
  // would come before them. Counted from 3 they fit and end at column 33.
  con_write(std::string(30, 'd'));
  EXPECT_EQ(memory_output(), "ab" + std::string(30, 'd'));
  EXPECT_EQ(con_cursor_col(), 33);

  con_use_memory_stream();
  con_set_color(1, 2);
  con_clear();
  EXPECT_EQ(memory_output(), "");
}

TEST_F(console_model, stream_form_counts_a_tab_as_its_blanks) {
  con_use_memory_stream();
  con_write("ab\t");                // the tab counts as columns 3..8
  // The tab moves the counted column from 3 to 9, which leaves exactly 72. Counting it as a full
  // eight columns would give 11 and force a line end before the x's.
  con_write(std::string(72, 'x'));  // 9..80 fits
  EXPECT_EQ(memory_output(), "ab\t" + std::string(72, 'x'));
  con_use_memory_stream();
  // Nine tabs count as 72 columns although only nine bytes go out. Counted by bytes the column
  // would be 10, and the digits would stay on the same line.
  con_write(std::string(9, '\t'));  // counted column 73
  con_write("0123456789");          // 10 > 81 - 73
  EXPECT_EQ(memory_output(), std::string(9, '\t') + "\r\n0123456789");
  EXPECT_EQ(con_cursor_row(), 2);  // the model made the same decision
  EXPECT_EQ(row_start(2), "0123456789");
}

TEST(console_keys, memory_keys_in_order_then_input_past_end) {
  // The length is given because the text contains zero bytes, and a plain literal would end at the
  // first one. A key that starts with 0 takes two bytes, so these six bytes hold four keys.
  con_use_memory(std::string("a\0H\r\0P", 6));
  EXPECT_EQ(con_poll_key(), "a");
  EXPECT_EQ(con_poll_key(), std::string("\0H", 2));
  EXPECT_EQ(con_poll_key(), "\r");
  EXPECT_EQ(con_poll_key(), std::string("\0P", 2));
  EXPECT_EQ(error_number_of([] { con_poll_key(); }), err_input_past_end);
}

TEST(console_keys, keys_waiting_before_a_pause_come_before_the_key_that_ended_it) {
  con_use_memory("a" + std::string(key_up));
  memory_key_in_pause("b");
  // The pause consumes no key: the two that were waiting keep their place, and the one pressed
  // during the pause queues behind them.
  con_pause(3);
  EXPECT_EQ(con_poll_key(), "a");
  EXPECT_EQ(con_poll_key(), key_up);
  EXPECT_EQ(con_poll_key(), "b");
}

TEST(console_keys, a_lone_zero_at_the_end_is_the_key_of_two_zeros) {
  // A 0 announces a scan code, but here the input ends after it. The poll still returns a two-byte
  // text, with 0 as the second byte, and only the poll after that raises the error.
  con_use_memory(std::string("x\0", 2));
  EXPECT_EQ(con_poll_key(), "x");
  EXPECT_EQ(con_poll_key(), std::string(2, '\0'));
  EXPECT_EQ(error_number_of([] { con_poll_key(); }), err_input_past_end);
}

TEST(console_pause, ticks_of_the_timer) {
  struct tick_case {
    int32_t seconds;
    int ticks;
  };
  // For 8 seconds the sum is 144 + 1 + 1 = 146: 18 per second, one for the full five seconds and
  // one because the remainder 3 rounds up. The remainder 2 of 7 seconds adds nothing, giving 127.
  // 131071 is the last value with a timer, at 2359278 + 26214 = 2385492 ticks.
  const tick_case cases[] = {
      {3, 55},
      {1, 18},
      {2, 36},
      {4, 73},
      {5, 91},
      {7, 127},
      {8, 146},
      {10, 182},
      {0, 0},
      {-1, 0},
      {-2147483647 - 1, 0},
      {131071, 2385492},
      {131072, 0},
      {2147483647, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pause_ticks(c.seconds), c.ticks) << c.seconds << " s";
}

TEST(console_pause, memory_input_returns_at_once_and_keeps_the_keys) {
  con_use_memory("k");
  con_pause(3);
  EXPECT_EQ(memory_last_pause_ticks(), 55);
  // A pause without a timer still reaches the device, with 0 ticks, and the waiting k is left for
  // the poll.
  con_pause(0);
  EXPECT_EQ(memory_last_pause_ticks(), 0);
  EXPECT_EQ(con_poll_key(), "k");
}

TEST(console_finish, memory_model_is_left_for_inspection) {
  con_use_memory();
  con_write("kept");
  con_finish();
  // Finishing does not touch the cells, and the pending bytes were dropped once written, so the
  // second call adds nothing and "kept" appears in the output once.
  con_finish();
  EXPECT_EQ(row_start(1), "kept");
  EXPECT_EQ(memory_output(), "kept");
}

}  // namespace
