// entry.cc: the race number entry bar and its digit field.
#include "hullmix/entry.h"

#include <string>

#include "console/console.h"
#include "console/key_names.h"
#include "hullmix/screen.h"

namespace {

constexpr std::string_view field_trail = "   ";
constexpr std::string_view field_wipe = "        ";

void redraw_field(int row, int col, const std::string& buffer) {
  con_locate(row, col);
  con_write(buffer + std::string(field_trail));
}

int32_t buffer_value(const std::string& buffer) {
  // Every prefix of the buffer is at most the limit (a larger one is emptied at once), so one more digit
  // stays far inside 32 bits however many leading zeros there are.
  int32_t value = 0;
  for (char d : buffer) value = value * 10 + (d - '0');
  return value;
}

}  // namespace

std::string_view entry_prompt(int slot) { return entry_prompts[slot - 1]; }

void edit_row(editor_state& state, int slot) {
  const std::string bar(con_cols, ' ');
  con_set_color(10, 0);
  con_locate(entry_bar_row, 1);
  con_write(bar);
  con_locate(entry_bar_row, 1);
  con_write(entry_prompt(slot));
  state.races[slot] = read_number_field(race_count, 1);
  con_set_color(7, 1);
  con_locate(entry_bar_row, 1);
  con_write(bar);
  draw_row_highlighted(state, slot);
}

int16_t read_number_field(int16_t upper, int16_t lower) {
  const int field_row = con_cursor_row();
  const int field_col = con_cursor_col();
  // The buffer and its three trailing blanks must stay inside the field's row: a longer write would be
  // moved to the next row by the fit rule and, near the bottom, scroll the whole screen away.
  const int room = con_cols + 1 - field_col - static_cast<int>(field_trail.size());
  const size_t buffer_room = room > 0 ? static_cast<size_t>(room) : 0;
  con_set_color(12, std::nullopt);
  std::string buffer;
  int32_t value = 0;
  int32_t result = 0;
  bool done = false;
  // A poll that finds no key draws the field, one that finds a key draws only what the key changes. The poll
  // here sleeps until a key comes rather than coming back empty, so the empty field is drawn once, and only
  // when the first poll would find no key waiting: with keys already waiting (a script's, typed ahead)
  // redirected output holds no blanks that no poll wrote. Every key that changes the buffer redraws it,
  // and an idle field costs nothing, not even bytes of redirected output.
  if (!con_key_waiting()) redraw_field(field_row, field_col, buffer);
  while (!done) {
    // The hidden cursor waits just after the digits typed, where a screen reader looks for the field.
    con_locate(field_row, field_col + static_cast<int>(buffer.size()));
    const std::string key = con_poll_key();
    const bool digit = key.size() == 1 && key[0] >= '0' && key[0] <= '9';
    if (digit) {
      // A full buffer is all leading zeros but a few digits (its value is at most the limit), so dropping
      // one zero in front keeps the value and keeps the field on its row.
      if (buffer.size() >= buffer_room && !buffer.empty() && buffer[0] == '0') buffer.erase(0, 1);
      if (buffer.size() < buffer_room) buffer += key;
      redraw_field(field_row, field_col, buffer);
    }
    if (key == key_backspace || key == key_delete || key == key_left) {
      if (!buffer.empty()) buffer.pop_back();
      redraw_field(field_row, field_col, buffer);
    }
    value = buffer_value(buffer);
    if (value > field_value_limit) {
      con_beep();
      buffer.clear();
      con_locate(field_row, field_col);
      con_write(field_wipe);
    }
    if (key == key_enter) {
      result = value;
      done = true;
    }
  }
  if (result > upper) result = upper;
  if (result < lower) result = lower;
  return static_cast<int16_t>(result);
}
