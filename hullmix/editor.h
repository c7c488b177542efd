// editor.h: the race assignment editor's files, notices and entry point, the whole life of the program.
#pragma once
#include <string>
#include <string_view>

#include "frame/command_line.h"
#include "hullmix/save.h"
#include "hullmix/state.h"

inline constexpr std::string_view hullmix_module = "HULLMIX";  // the module the fatal report names

// The notice of a save, two lines from row 22, and that of a cancel, on row 23.
inline constexpr std::string_view save_notice_lines[2] = {"Data saved to disk as:  TALVOR.HST",
                                                          "New TRUEHULL saved as TRUEHULL.NEW"};
inline constexpr std::string_view cancel_notice = " Changes NOT saved Exiting program";
inline constexpr int save_notice_row = 22;
inline constexpr int cancel_notice_row = 23;
inline constexpr int notice_col = 10;
inline constexpr int notice_seconds = 3;  // how long a notice stands unless a key ends it

// Once the editor has given the terminal back, after a run that held the screen, one line on standard error
// says what it did, after "hullmix: ": after S, saved_trace_head, the files it wrote joined by
// saved_trace_joiner, saved_trace_in and the directory ("saved TALVOR.HST and TRUEHULL.NEW in /srv/game1"),
// or, when both already held what S would write, saved_trace_nothing ("saved nothing in /srv/game1: no
// change"); after C, cancel_trace.
inline constexpr std::string_view saved_trace_head = "saved ";
inline constexpr std::string_view saved_trace_joiner = " and ";
inline constexpr std::string_view saved_trace_in = " in ";
inline constexpr std::string_view saved_trace_nothing = "nothing";
inline constexpr std::string_view saved_trace_no_change = ": no change";
inline constexpr std::string_view cancel_trace = "nothing saved";

// The trace line of a save that wrote `written` in the game directory `game_dir`, without the program's
// name and the line end.
std::string saved_trace(const save_changes& written, const std::string& game_dir);

// At S, when another program has changed the assignment file since it was loaded: on a terminal a notice in
// the save notice's place asks (S saves over it, any other key goes back); otherwise nothing is saved and
// the program ends as end_with_changed_note ends it.
inline constexpr std::string_view changed_notice_lines[2] = {
    "TALVOR.HST was changed by another program since it was loaded.",
    "S saves over it; any other key goes back to the editor."};

// What hullmix takes on its command line, and its --help text.
extern const program_options hullmix_options;

// The game directory prefix from the command argument: trailing, then leading blanks removed, and a "\"
// appended unless the text is empty or already ends in "\" or "/".
std::string game_dir_from_argument(std::string argument);

// Saves both files under the directory's lock, lets the lock go, shows the confirmation, pauses, clears and
// ends the program. When the assignment file changed since it was loaded and the host, asked, goes back to
// the editor, it returns with nothing written and the screen as it was.
void save_and_exit(editor_state& state);
// Shows the cancel notice, pauses, clears and ends the program; writes nothing.
[[noreturn]] void cancel_and_exit();

// The program: start-up, then the key loop until a save or a cancel ends it. Never returns.
void run_editor(int argc, char** argv);
