// entry_test.cc: the race number field (keys to value, what the field shows, the bell) and the entry bar.
#include "hullmix/entry.h"

#include "hullmix/hullmix_test_support.h"
#include "hullmix/screen.h"

namespace {

constexpr unsigned char field_attr = 0x0C;   // 12 on 0
constexpr unsigned char prompt_attr = 0x0A;  // 10 on 0

// read_number_field at row 23, column 14 on a black background, as the entry bar calls it.
struct field_run {
  int value = -1;  // -1 when the keys ran out before Enter
  int bells = 0;
};

field_run run_field(const std::string& keys, int16_t upper = 11, int16_t lower = 1) {
  con_use_memory(keys);
  con_set_color(10, 0);
  con_locate(23, 14);
  field_run run;
  try {
    run.value = read_number_field(upper, lower);
  } catch (const sys_error& e) {
    EXPECT_EQ(e.number, err_input_past_end);
  }
  run.bells = memory_bells();
  return run;
}

TEST(number_field, keys_to_value) {
  struct row {
    const char* name;
    std::string keys;
    int value;
    int bells;
  };
  const std::string bs = "\x08";
  const row rows[] = {
      {"Enter alone", "\r", 1, 0},
      {"zero", "0\r", 1, 0},
      {"seven", "7\r", 7, 0},
      {"leading zeros", "0007\r", 7, 0},
      {"eleven", "11\r", 11, 0},
      {"twelve limited to 11", "12\r", 11, 0},
      {"99", "99\r", 11, 0},
      {"32000 is still taken", "32000\r", 11, 0},
      {"32001 rings and empties", "32001\r", 1, 1},
      {"digits after the bell start afresh", "320015\r", 5, 1},
      {"the fifth 9 rings, the sixth stays", "999999\r", 9, 1},
      {"Backspace", "34" + bs + "\r", 3, 0},
      {"Delete", "34" + key_delete_text + "\r", 3, 0},
      {"Left", "34" + key_left_text + "\r", 3, 0},
      {"removing from an empty field", bs + key_delete_text + key_left_text + "5\r", 5, 0},
      {"removing everything", "98" + bs + bs + "\r", 1, 0},
      {"letters, Escape and arrows ignored", "a\x1b" + key_up_text + "4" + key_down_text + "Z\r", 4, 0},
      {"S, C and D ignored", "S2CsDd\r", 2, 0},
      {"Right, Home and F1 ignored", std::string(key_right) + key_home_text + "6" + key_f1_text + "\r", 6, 0},
      {"Linefeed is not Enter", "3\n\r", 3, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    field_run run = run_field(r.keys);
    EXPECT_EQ(run.value, r.value);
    EXPECT_EQ(run.bells, r.bells);
  }
}

TEST(number_field, limits_upper_bound_first) {
  struct row {
    std::string keys;
    int16_t upper, lower;
    int value;
  };
  const row rows[] = {
      {"1\r", 5, 3, 3},
      {"9\r", 5, 3, 5},
      {"4\r", 5, 3, 4},
      // With the bounds crossed the order shows: 3 is first cut to 1, then raised to 5.
      {"3\r", 1, 5, 5},
      {"\r", 20000, -5, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    EXPECT_EQ(run_field(r.keys, r.upper, r.lower).value, r.value);
  }
}

TEST(number_field, what_the_field_shows_while_open) {
  struct row {
    const char* name;
    std::string keys;
    std::string shown;  // row 23 from column 14, ten columns
  };
  const row rows[] = {
      {"digits and three blanks", "0007", "0007      "},
      {"Backspace redraws one shorter", "123\x08", "12        "},
      {"the bell wipes eight columns", "32001", "          "},
      {"ignored keys leave it", "42x" + key_up_text, "42        "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    con_use_memory();
    con_set_color(10, 0);
    con_locate(23, 1);
    con_write(std::string(80, '.'));  // so the blanks the field writes are visible
    memory_add_keys(r.keys);
    con_locate(23, 14);
    try {
      read_number_field(11, 1);
    } catch (const sys_error&) {
    }
    std::string shown = screen_text(23, 14, 23);
    // Columns the field never wrote still hold the dots; count them as blank here.
    for (char& ch : shown)
      if (ch == '.') ch = ' ';
    EXPECT_EQ(shown, r.shown);
    EXPECT_EQ(screen_attr(23, 14), field_attr);
  }
}

TEST(number_field, many_leading_zeros_stay_on_the_row_and_keep_the_value) {
  const std::string keys = std::string(100, '0') + "7";
  field_run open = run_field(keys);
  EXPECT_EQ(open.value, -1);
  // The field fills the row up to column 80 with its three blanks and ends in the last digit typed.
  EXPECT_EQ(screen_text(23, 14, 80), std::string(63, '0') + "7   ");
  EXPECT_EQ(screen_text(24, 1, 80), std::string(80, ' '));
  EXPECT_EQ(memory_cursor_row(), 23);
  EXPECT_EQ(run_field(keys + "\r").value, 7);
  EXPECT_EQ(run_field(std::string(200, '0') + "12\r").value, 11);
}

// Redirected output is written as the polls write it: a poll that finds no key draws the field, one that
// finds a key draws only what the key changes, so the empty field's blanks come only when no key waits.
TEST(number_field, redirected_output_has_the_empty_field_only_when_no_key_was_waiting) {
  struct row {
    const char* name;
    std::string keys;
    std::string written;  // after the prompt
  };
  const row rows[] = {
      {"a digit waiting", "7\r", "7   "},
      {"Enter waiting", "\r", ""},
      {"an ignored key waiting", "x5\r", "5   "},
      {"no key waiting", "", "   "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    con_use_memory_stream(r.keys);
    con_write(entry_prompt(1));
    try {
      read_number_field(11, 1);
    } catch (const sys_error& e) {
      EXPECT_EQ(e.number, err_input_past_end);
    }
    EXPECT_EQ(memory_output(), std::string(entry_prompt(1)) + r.written);
  }
}

using entry_bar_test = scratch_dir_test;

TEST_F(entry_bar_test, bar_and_prompt_while_typing) {
  for (int slot : {1, 9, 10, 11}) {
    SCOPED_TRACE(slot);
    std::string keys;
    for (int i = 1; i < slot; ++i) keys += key_down_text;
    run_editor_with(keys + "\r5");
    std::string expected = std::string(entry_prompt(slot)) + "5   ";
    expected.resize(80, ' ');
    EXPECT_EQ(screen_text(23, 1, 80), expected);
    EXPECT_EQ(entry_prompt(slot).size(), 13u);
    for (int c = 1; c <= 13; ++c) EXPECT_EQ(screen_attr(23, c), prompt_attr) << c;
    EXPECT_EQ(screen_attr(23, 14), field_attr);
    EXPECT_EQ(screen_attr(23, 80), prompt_attr);
  }
}

TEST_F(entry_bar_test, after_enter_the_bar_is_blue_and_the_row_shows_the_new_race) {
  run_editor_with(key_down_text + key_down_text + "\r7\r");
  EXPECT_EQ(screen_text(23, 1, 80), std::string(80, ' '));
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(screen_attr(23, c), 0x17) << c;
  std::string row6 = " Player 3 is a:    Crystalline";
  row6.resize(79, ' ');
  EXPECT_EQ(screen_text(6, 1, 79), row6);
  EXPECT_EQ(screen_attr(6, 1), 0x47);
  EXPECT_EQ(screen_attr(6, 79), 0x47);
  EXPECT_EQ(screen_attr(6, 80), 0x17);
  EXPECT_EQ(screen_attr(4, 1), 0x17);
}

TEST_F(entry_bar_test, an_edit_always_replaces_the_race) {
  write_whole_file("TALVOR.HST", le16_bytes({8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}));
  run_editor_with("\r\r");
  EXPECT_EQ(screen_text(4, 1, 22), " Player 1 is a:    Fed");
}

}  // namespace
