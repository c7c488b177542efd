// editor.cc: start-up, the key loop, the save and the cancel of the race assignment editor.
#include "hullmix/editor.h"

#include <iterator>
#include <string>

#include "console/console.h"
#include "console/key_names.h"
#include "files/backup.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "files/names.h"
#include "frame/command_line.h"
#include "frame/fatal.h"
#include "frame/program.h"
#include "hullmix/entry.h"
#include "hullmix/queries.h"
#include "hullmix/screen.h"
#include "hullmix/set.h"
#include "process/way_out.h"

namespace {

constexpr std::string_view usage_about =
    "\n"
    "Full-screen editor of the race assignment of a game's 11 player slots: for each\n"
    "slot, the race whose ships that slot receives.\n"
    "With --list or --check it answers a script instead, from the files alone, for\n"
    "each GAME_DIRECTORY given (with several, each line starts with the directory\n"
    "and a tab, or ': ' for --check);\n"
    "with --set or --defaults it saves the races a script gives, as S would.\n"
    "\n"
    "GAME_DIRECTORY is the directory holding the game's files; without it the\n"
    "current directory is used.\n"
    "\n"
    "Keys:\n"
    "  Up, Down  move the highlight over the slots\n"
    "  Enter     type the race number (1..11) of the highlighted slot, then Enter\n"
    "  D         restore the default assignment (slot k gets race k)\n"
    "  S         save and end\n"
    "  C         end without saving\n"
    "\n"
    "Files in the game directory:\n"
    "  TALVOR.HST    the race assignment: read at start (the default when absent),\n"
    "                rewritten by S\n"
    "  TRUEHULL.NEW  the ship list: every slot's hull list, written by S\n"
    "With -b or -S, S first backs up whichever of the two files exist.\n";

constexpr std::string_view usage_see = "See hullmix(1) for the details.\n";

constexpr option_row hullmix_option_rows[] = {
    backup_option_row,
    backup_suffix_option_row,
    verbose_option_row,
    {list_option, "", "--list", option_value::none, "",
     "print the assignment the editor would load, one line per slot: the slot, the race number and the "
     "race's name, separated by tabs; no screen, nothing written"},
    // The shared check, in the editor's words: its real run is a save.
    {check_option_row.id, check_option_row.short_name, check_option_row.long_name, check_option_row.value,
     check_option_row.value_name,
     "read the assignment and the ship list and write nothing; print one line for each thing a save of the "
     "assignment as loaded would change; exit status 0 when there is none, 1 when there is"},
    set_option_row,
    defaults_option_row,
    preview_option_row,
};

// The races by the number that is typed for them, in columns, and the pointer to the manual page: the
// help's last part.
std::string_view usage_more() {
  static const std::string text = [] {
    constexpr int rows = 4;
    constexpr int name_width = 13;
    std::string out = "Races, by the number typed for them:\n";
    for (int row = 1; row <= rows; ++row) {
      std::string line = " ";
      for (int race = row; race <= race_count; race += rows) {
        const std::string number = std::to_string(race);
        line += std::string(4 - number.size(), ' ') + number + " " + std::string(race_name(race));
        if (race + rows <= race_count) line += std::string(name_width - race_name(race).size(), ' ');
      }
      out += line + "\n";
    }
    return out + "\n" + std::string(usage_see);
  }();
  return text;
}

}  // namespace

const program_options hullmix_options = {
    hullmix_name,
    "[-b | --backup[=CONTROL]] [-S SUFFIX] [-v] [--] [GAME_DIRECTORY]\n"
    "       hullmix --list | --check [--] [GAME_DIRECTORY]...\n"
    "       hullmix --set SLOT=RACE,... [--defaults] [OPTION]... [GAME_DIRECTORY]\n"
    "       hullmix --defaults [OPTION]... [GAME_DIRECTORY]",
    usage_about,
    hullmix_option_rows,
    std::size(hullmix_option_rows),
    usage_more(),
    -1,
};

namespace {

// S, in either case: the save in the key loop, and the answer that saves over another program's change.
bool is_save_key(const std::string& key) { return key == "S" || key == "s"; }

// The screen the program leaves behind: blank in 7 on 0, cursor at the top left. The notices went with the
// screen, so a run that held it says what it did in `trace`, once the terminal is given back, on the host's
// own screen.
[[noreturn]] void clear_and_end(std::string_view trace) {
  const bool held_the_screen = con_screen_taken();
  con_set_color(7, 0);
  con_clear();
  if (held_the_screen) {
    con_finish();
    write_note_line(trace);
  }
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

namespace {

// Two lines in the save notice's place and colours; the second starts at column 1 of the next row.
void show_notice(std::string_view first, std::string_view second) {
  con_locate(save_notice_row, notice_col);
  con_set_color(15, 12);
  con_write_line(first);
  con_write_line(second);
}

// A directory as the second line of a notice shows it: whole when it fits the row, else its end.
std::string fitted_to_row(const std::string& text) {
  if (static_cast<int>(text.size()) <= con_cols) return text;
  return "..." + text.substr(text.size() - (con_cols - 3));
}

// Takes the game directory's lock alone for the save. A wait for it is said where the host looks: while the
// screen is up, in the notice's place (a line on standard error would land in the middle of the screen),
// which is put back once the lock is held; otherwise on standard error.
void lock_for_saving(const std::string& game_dir) {
  if (!con_screen_taken()) {
    lock_game_directory(game_dir, lock_kind::exclusive);
    return;
  }
  if (dir_try_lock(game_dir, lock_kind::exclusive)) return;
  const screen_rows under = save_screen_rows(save_notice_row, 2);
  std::string first = std::string(lock_wait_head) + std::string(lock_wait_for_any);
  first[0] = ascii_upper(first.substr(0, 1))[0];
  first.pop_back();  // the blank before the directory, which has a row of its own
  show_notice(first, fitted_to_row(absolute_dir(game_dir)));
  con_flush();
  dir_lock(game_dir, lock_kind::exclusive);
  restore_screen_rows(under);
}

// Asks the host at the terminal whether to save over the change another program made; true for S. The
// screen is put back as it was either way.
bool host_saves_over_the_change() {
  // Only a key pressed at the question answers it: keys typed before it stood (S pressed twice, or again
  // while the save waited for the lock) are dropped, so that none of them saves over a change unseen.
  while (con_key_waiting()) con_poll_key();
  const screen_rows under = save_screen_rows(save_notice_row, 2);
  show_notice(changed_notice_lines[0], changed_notice_lines[1]);
  const std::string key = con_poll_key();
  restore_screen_rows(under);
  return is_save_key(key);
}

// Without a host at the terminal to ask, a save over another program's change is refused.
[[noreturn]] void refuse_stale_save(const editor_state& state) {
  con_set_color(7, 0);
  con_clear();
  con_finish();
  end_with_changed_note(assignment_path(state.game_dir));
}

}  // namespace

std::string saved_trace(const save_changes& written, const std::string& game_dir) {
  std::string out(saved_trace_head);
  if (written.assignment) out += assignment_base_name;
  if (written.assignment && written.ship_list) out += saved_trace_joiner;
  if (written.ship_list) out += ship_list_base_name;
  if (!written.assignment && !written.ship_list) out += saved_trace_nothing;
  out += saved_trace_in;
  out += absolute_dir(game_dir);
  if (!written.assignment && !written.ship_list) out += saved_trace_no_change;
  return out;
}

void save_and_exit(editor_state& state) {
  save_changes written;
  for (;;) {
    // Another program that reads or writes this game's files waits while the save writes, and the save
    // waits for it; the lock goes as soon as both files are on the medium, not after the notice.
    lock_for_saving(state.game_dir);
    const save_outcome done = save_assignment_and_ship_list(state.game_dir, state.loaded, state.races,
                                                            state.hull_table, state.backups);
    dir_unlock();
    written = done.written;
    if (done.saved) break;
    if (!con_interactive()) refuse_stale_save(state);
    if (!host_saves_over_the_change()) return;
    // The host has seen that it changed: what stands now is what this save may replace.
    state.loaded = done.found;
  }
  // The notice stands whatever the save had to write: the files hold what it says either way.
  show_notice(save_notice_lines[0], save_notice_lines[1]);
  // The same pause as the cancel notice, so that the host sees the files were written.
  con_pause(notice_seconds);
  clear_and_end(saved_trace(written, state.game_dir));
}

void cancel_and_exit() {
  con_locate(cancel_notice_row, notice_col);
  con_set_color(14, 12);
  con_write_line(cancel_notice);
  con_pause(notice_seconds);
  clear_and_end(cancel_trace);
}

namespace {

// --list or --check: each operand is a game, answered in turn under its own shared lock; a game that fails
// gets its line on standard error and the others are still answered. With several games each line starts
// with the directory as typed.
[[noreturn]] void answer_queries(const command_line& line, bool listing, const hull_lists& table) {
  const std::vector<std::string> games = line.operands.empty() ? std::vector<std::string>{{}} : line.operands;
  int status = 0;
  for (const std::string& typed : games) {
    std::string head;
    if (games.size() > 1)
      head = typed + (listing ? std::string(1, list_separator) : std::string(check_game_separator));
    int answer = 0;
    try {
      const std::string dir = game_directory(game_dir_from_argument(typed));
      answer = listing ? list_assignment(dir, head) : check_ship_list(dir, table, head);
    } catch (...) {
      answer = script_game_failed(typed, std::current_exception());
    }
    status = combined_status(status, answer);
  }
  end_program(status);
}

}  // namespace

void run_editor(int argc, char** argv) {
  editor_state state;
  fill_hull_table(state.hull_table);
  const command_line line = read_command_line(argc, argv, hullmix_options);
  // The queries write nothing: a backup or an edit asked for with one of them is a mistake, not a wish to
  // fulfil.
  refuse_together(hullmix_options, line, list_option, check_option);
  for (const int query : {list_option, check_option})
    for (const int writer : {backup_option, backup_suffix_option, set_option, defaults_option})
      refuse_together(hullmix_options, line, query, writer);
  refuse_together(hullmix_options, line, list_option, dry_run_option);
  refuse_together(hullmix_options, line, check_option, dry_run_option);
  state.backups = read_backup_settings(line);
  const slot_settings settings = read_slot_settings(line);
  // A preview is of a save a script asks for; the editor's own save is previewed on its screen.
  if (option_given(line, dry_run_option) && !settings.asked) refuse_command_line(preview_refusal);
  const bool listing = option_given(line, list_option);
  if (listing || option_given(line, check_option)) answer_queries(line, listing, state.hull_table);
  if (settings.asked) {
    // A save is one game's: several directories are refused rather than joined into one name.
    if (line.operands.size() > 1)
      refuse_command_line("a save takes one game directory; only --list and --check take several");
    const std::string typed = joined_operands(line);
    try {
      const std::string dir = game_directory(game_dir_from_argument(typed));
      if (option_given(line, dry_run_option)) preview_assignment(dir, settings, state.hull_table);
      set_assignment(dir, settings, state.hull_table, state.backups);
    } catch (...) {
      end_program(script_game_failed(typed, std::current_exception()));
    }
  }
  // The directory is checked before the host starts editing, so that no edit is made for nothing.
  state.game_dir = game_directory(game_dir_from_argument(joined_operands(line)));
  // Read under the shared lock, so that a save in progress is never loaded half written; before the screen
  // is taken, so that a wait for the lock can be said on standard error.
  lock_game_directory(state.game_dir, lock_kind::shared);
  state.loaded = read_assignment_file(assignment_path(state.game_dir));
  state.races = races_in(state.loaded);
  dir_unlock();
  con_set_color(1, 1);
  con_clear();
  state.current_row = 1;
  draw_screen(state);
  draw_help_line();
  for (;;) {
    // The cursor stays hidden, but it waits on the highlighted row, so that a screen reader or a braille
    // display that follows it tells the host which slot Enter would edit.
    con_locate(state.current_row + first_slot_screen_row - 1, 1);
    const std::string key = con_poll_key();
    if (key == key_up) {
      move_highlight(state, -1);
    } else if (key == key_down) {
      move_highlight(state, +1);
    } else if (key == key_enter) {
      edit_row(state, state.current_row);
    } else if (is_save_key(key)) {
      save_and_exit(state);
    } else if (key == "C" || key == "c") {
      cancel_and_exit();
    } else if (key == "D" || key == "d") {
      state.races = default_race_assignment();
      draw_screen(state);
    }
  }
}
