// editor.cc: start-up, the key loop, the save and the cancel of the race assignment editor.
#include "editor.h"

#include "console.h"
#include "entry.h"
#include "program.h"
#include "screen.h"

const std::string_view hullmix_usage =
    "Usage: hullmix [GAME_DIRECTORY]\n"
    "\n"
    "Full-screen editor of the race assignment of a game's 11 player slots: for each slot, the race\n"
    "whose ships that slot receives.\n"
    "\n"
    "GAME_DIRECTORY is the directory holding the game's files; without it the current directory is used.\n"
    "\n"
    "Keys:\n"
    "  Up, Down  move the highlight over the slots\n"
    "  Enter     type the race number (1..11) of the highlighted slot, then Enter\n"
    "  D         restore the default assignment (slot k gets race k)\n"
    "  S         save and end\n"
    "  C         end without saving\n"
    "\n"
    "Files in the game directory:\n"
    "  TALVOR.HST    the race assignment: read at start (the default when absent), rewritten by S\n"
    "  TRUEHULL.NEW  the ship list: every slot's hull list, written by S\n";

namespace {

constexpr std::string_view key_up{"\0\x48", 2};
constexpr std::string_view key_down{"\0\x50", 2};
constexpr std::string_view key_enter = "\r";

constexpr int notice_col = 10;
constexpr int notice_seconds = 3;

// The screen the program leaves behind: blank in 7 on 0, cursor at the top left.
[[noreturn]] void clear_and_end() {
  con_set_color(7, 0);
  con_clear();
  end_program();
}

void move_highlight(editor_state& state, int step) {
  const int next = state.current_row + step;
  if (next < 1 || next > state.row_count) return;
  draw_row_normal(state, state.current_row);
  state.current_row = next;
  draw_row_highlighted(state, state.current_row);
}

}  // namespace

std::string game_dir_from_argument(std::string argument) {
  // Only the blank itself is trimmed: tabs and inner blanks are part of the name.
  const size_t last = argument.find_last_not_of(' ');
  if (last == std::string::npos) return {};
  argument.erase(last + 1);
  argument.erase(0, argument.find_first_not_of(' '));
  if (argument.back() != '\\' && argument.back() != '/') argument += '\\';
  return argument;
}

std::string assignment_file(const editor_state& state) {
  return state.game_dir + std::string(assignment_base_name);
}
std::string ship_list_file(const editor_state& state) {
  return state.game_dir + std::string(ship_list_base_name);
}

void save_and_exit(const editor_state& state) {
  // Either both files are new or the interrupt came before them: never a new assignment beside an old list.
  signals_hold();
  try {
    save_race_assignment(assignment_file(state), state.races);
    write_ship_list(ship_list_file(state), state.races, state.hull_table);
  } catch (...) {
    signals_release();
    throw;
  }
  signals_release();
  con_locate(22, notice_col);
  con_set_color(15, 12);
  con_write_line(save_notice_lines[0]);
  con_write_line(save_notice_lines[1]);
  // The same pause as the cancel notice, so that the host sees the files were written.
  con_pause(notice_seconds);
  clear_and_end();
}

void cancel_and_exit() {
  con_locate(23, notice_col);
  con_set_color(14, 12);
  con_write_line(cancel_notice);
  con_pause(notice_seconds);
  clear_and_end();
}

void run_editor(int argc, char** argv) {
  editor_state state;
  fill_hull_table(state.hull_table);
  state.game_dir = game_dir_from_argument(cmd_argument(argc, argv));
  con_set_color(1, 1);
  con_clear();
  state.races = load_race_assignment(assignment_file(state));
  state.current_row = 1;
  draw_screen(state);
  draw_help_line();
  for (;;) {
    const std::string key = con_poll_key();
    if (key.empty()) continue;
    if (key == key_up) {
      move_highlight(state, -1);
    } else if (key == key_down) {
      move_highlight(state, +1);
    } else if (key == key_enter) {
      edit_row(state, state.current_row);
    } else if (key == "S" || key == "s") {
      save_and_exit(state);
    } else if (key == "C" || key == "c") {
      cancel_and_exit();
    } else if (key == "D" || key == "d") {
      state.races = default_race_assignment();
      draw_screen(state);
    }
  }
}
