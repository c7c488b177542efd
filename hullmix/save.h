// save.h: the save of the race assignment and the ship list: each file written only where its bytes change,
// with a commit point, and never over a save another program made since the assignment was loaded.
#pragma once
#include <string>
#include <string_view>

#include "files/backup.h"
#include "game/slots.h"
#include "hullmix/hulls.h"

// The files inside the game directory.
inline constexpr std::string_view assignment_base_name = "TALVOR.HST";
inline constexpr std::string_view ship_list_base_name = "TRUEHULL.NEW";

// The race assignment file and the ship-list file inside the game directory `game_dir` ("" or a path ending
// in '/').
std::string assignment_path(const std::string& game_dir);
std::string ship_list_path(const std::string& game_dir);

// A save that finds the assignment file changed since it was loaded, with no host to ask, saves nothing:
// the line "hullmix: PATH" changed_note_tail goes to standard error and the program ends with this status.
inline constexpr std::string_view changed_note_tail = ": changed since it was loaded; nothing saved";
inline constexpr int changed_exit_status = 1;

// What a save of an assignment changes, as it finds the files: whether the bytes of each file would change
// (a file that is not there, or that the save cannot read to tell, is written), and by slot whether its row
// of the ship list is one of them. A file whose bytes would stay as they are is not written at all.
struct save_changes {
  bool assignment = false;
  bool ship_list = false;
  bool rows[slot_count] = {};
};

// What a save did: wrote the files `written` names (none when both already held the assignment), or wrote
// nothing because the assignment file is no longer as it was loaded (`saved` false); `found` is the
// assignment file as the save found it.
struct save_outcome {
  bool saved;
  assignment_file_state found;
  save_changes written;
};

// What a save of `races` in the game directory `game_dir` changes, the assignment file being as `found`
// says; reads the ship list, writes nothing.
save_changes changes_of_save(const std::string& game_dir, const assignment_file_state& found,
                             const race_assignment& races, const hull_lists& table);

// Saves `races` and their ship list (hull lists from `table`) in the game directory `game_dir` ("" or a
// path ending in '/'), unless the assignment file is no longer as `loaded` says; call it with the directory's
// lock held alone. Only the files whose bytes change are written (changes_of_save): one that already holds
// what the save would put there is neither opened for writing nor backed up, and keeps its times. The files
// to write are checked before either changes (a target that is no ordinary file, a file that may not be
// written) and backed up as `backups` says where they exist; then the ship list is written and put on the
// medium, and the assignment last:
// the assignment file is the commit point, so that a save that fails or is killed before it leaves the
// assignment the host sees next time as it was. A file the save creates appears whole or not at all; one
// that is there is written in place. Every signal that could end the program is held meanwhile. Raises the
// failure; nothing is left open.
save_outcome save_assignment_and_ship_list(const std::string& game_dir, const assignment_file_state& loaded,
                                           const race_assignment& races, const hull_lists& table,
                                           const backup_settings& backups);

// Ends the program after a save that was not made because the assignment file `assignment` (as the save was
// given it) changed since it was loaded: the line on standard error, then status changed_exit_status.
[[noreturn]] void end_with_changed_note(const std::string& assignment);
