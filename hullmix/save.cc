// save.cc: the save of the race assignment file and the ship-list file, step by step.
#include "hullmix/save.h"

#include "files/binfile.h"
#include "files/names.h"
#include "frame/fatal.h"
#include "frame/program.h"
#include "process/signals.h"
#include "process/way_out.h"

namespace {

// The two files of a save under their handles (0: not open), and whether each is new.
struct save_files {
  int ship_list = 0;
  int assignment = 0;
  bool ship_list_new = false;
  bool assignment_new = false;
};

}  // namespace

std::string assignment_path(const std::string& game_dir) {
  return game_dir + std::string(assignment_base_name);
}
std::string ship_list_path(const std::string& game_dir) {
  return game_dir + std::string(ship_list_base_name);
}

save_changes changes_of_save(const std::string& game_dir, const assignment_file_state& found,
                             const race_assignment& races, const hull_lists& table) {
  save_changes changes;
  // The record is written whole, so a file that holds fewer bytes of it changes even when they agree.
  const race_assignment stored = races_in(found);
  changes.assignment = !found.present || found.length < assignment_bytes;
  for (int slot = 1; slot <= slot_count; ++slot)
    if (stored[slot] != races[slot]) changes.assignment = true;

  stored_ship_list list;
  list.bytes_held = bin_read_start_if_readable(ship_list_path(game_dir), list.bytes, ship_list_bytes);
  // A ship list that is not there is made, even one no row of which is written; one that cannot be read
  // is written as if it held none of the rows, so that its write meets the reason.
  changes.ship_list = list.bytes_held < 0;
  for (int slot = 1; slot <= slot_count; ++slot) {
    const int race = races[slot];
    // A slot without a race keeps its row whatever it holds.
    if (race < 1 || race > race_count || ship_list_row_holds(list, slot, race, table)) continue;
    changes.rows[slot - 1] = true;
    changes.ship_list = true;
  }
  return changes;
}

save_outcome save_assignment_and_ship_list(const std::string& game_dir, const assignment_file_state& loaded,
                                           const race_assignment& races, const hull_lists& table,
                                           const backup_settings& backups) {
  const std::string assignment_name = assignment_path(game_dir);
  const std::string ship_list_name = ship_list_path(game_dir);
  // Read again under the lock: a save another program made since the load is not silently replaced.
  const assignment_file_state found = read_assignment_file(assignment_name);
  if (!(found == loaded)) return {false, found, {}};
  // Judged under the same hold of the lock as the writes, so that what is left alone is what the files hold.
  const save_changes changes = changes_of_save(game_dir, found, races, table);
  if (!changes.assignment && !changes.ship_list) return {true, found, changes};

  // Every signal that could end the program waits from the first open to the last byte; after a failure it
  // waits for the fatal report.
  signals_held_scope held;
  save_files files;
  try {
    // The files to write are opened first, and refused here when either cannot be written, so that a save
    // that cannot be whole changes neither, not even a time stamp.
    if (changes.ship_list) {
      files.ship_list = bin_next_handle();
      files.ship_list_new = bin_open_to_rewrite(ship_list_name, files.ship_list);
    }
    if (changes.assignment) {
      files.assignment = bin_next_handle();
      files.assignment_new = bin_open_to_rewrite(assignment_name, files.assignment);
    }
    // A file-size limit either write would pass is known now: it fails the save before any backup.
    if (changes.ship_list) bin_check_size_limit(files.ship_list, 1, ship_list_bytes);
    if (changes.assignment) bin_check_size_limit(files.assignment, 1, assignment_bytes);
    // The files as they were, times included, before the first change to either; a new one has none. The
    // backups of the files it writes are made together, so that a save that fails makes none: a backup's
    // number or name then never pairs a file with another save's.
    file_backup copies[2];
    int copy_count = 0;
    if (changes.assignment) copies[copy_count++] = {backups, assignment_name};
    if (changes.ship_list) copies[copy_count++] = {backups, ship_list_name};
    back_up_together(std::span<file_backup>(copies, static_cast<size_t>(copy_count)));
    for (int i = 0; i < copy_count; ++i) name_backup_made(copies[i]);
    // Room for both before the first byte, so that a full disk fails here where the file system can tell;
    // where it cannot, the order below still leaves the assignment as it was.
    if (changes.ship_list) bin_prepare_write(files.ship_list, ship_list_bytes);
    if (changes.assignment) bin_prepare_write(files.assignment, assignment_bytes);

    // The ship list first, on the medium and under its name before the assignment changes.
    if (changes.ship_list) {
      write_ship_list(files.ship_list, races, table, files.ship_list_new);
      bin_sync_and_close(files.ship_list);
      files.ship_list = 0;
    }

    // From the commit on the next load sees the new assignment, and its ship list is there.
    if (changes.assignment) {
      commit_race_assignment(files.assignment, races);
      files.assignment = 0;
    }
  } catch (...) {
    bin_close_discarding_new_empty(files.ship_list);
    bin_close_discarding_new_empty(files.assignment);
    throw;
  }
  held.release();
  return {true, found, changes};
}

void end_with_changed_note(const std::string& assignment) {
  write_note_line(absolute_path(resolve_name(assignment).path) + std::string(changed_note_tail));
  end_program(changed_exit_status);
}
