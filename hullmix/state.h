// state.h: the record of everything the race assignment editor knows, which its screen, its entry field
// and its key loop act on.
#pragma once
#include <string>

#include "files/backup.h"
#include "game/slots.h"
#include "hullmix/hulls.h"

// Everything the editor knows, owned by run_editor for the whole run.
struct editor_state {
  std::string game_dir;   // "" (current directory) or the resolved directory, ending in "/"
  race_assignment races;  // the assignment being edited; screen row k shows slot k
  int current_row = 1;    // the highlighted slot row, 1..row_count
  int row_count = 0;      // the slot rows on the screen; set when the screen is drawn
  hull_lists hull_table;  // the built-in hull lists
  // The backups a save makes of the files it rewrites.
  backup_settings backups;
};
