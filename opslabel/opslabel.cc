// opslabel.cc: the mission label patcher run: the command line, the game directory and its lock, one read of
// the scanned range, a 20-byte window slid over it, and every label match reported and overwritten in place
// at once. A dry run is this same run with the writes left out, so that it reports what a real run changes.
#include "opslabel/opslabel.h"

#include <cstring>
#include <iterator>

#include "base/error.h"
#include "console/console.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "files/names.h"
#include "frame/command_line.h"
#include "frame/fatal.h"
#include "frame/program.h"

namespace {

constexpr std::string_view usage_about =
    "Patches the game client: replaces, in place, every special-mission label found\n"
    "in bytes 250000 to 260000 of PLANETS.EXE with a text of the same length, and\n"
    "prints one line per change.\n";

constexpr std::string_view usage_more =
    "Files, in GAME_DIRECTORY (default: the current directory), found whatever their\n"
    "letter case:\n"
    "  PLANETS.EXE    the game client, written in place (-b backs it up)\n"
    "\n"
    "See the manual page opslabel(1).\n";

constexpr option_row opslabel_option_rows[] = {dry_run_option_row, backup_option_row,
                                               backup_suffix_option_row};

constexpr program_options opslabel_options{
    opslabel_name,
    "[-n] [-b | --backup[=CONTROL]] [-S SUFFIX] [--] [GAME_DIRECTORY]",
    usage_about,
    opslabel_option_rows,
    std::size(opslabel_option_rows),
    usage_more,
    1,
};

// A replacement covers exactly its label, and every label ends before the window's last byte, so a write
// lands only on bytes already scanned.
constexpr bool labels_fit_window() {
  for (const label_row& row : label_table)
    if (row.label.size() != row.replacement.size() || row.label.size() >= scan_window_size) return false;
  return true;
}
static_assert(labels_fit_window());

}  // namespace

std::string patch_dry_run_summary(int changes) {
  std::string out(patch_dry_run_head);
  if (changes == 0) {
    out += patch_dry_run_no_label_head;
    out += client_file_name;
    out += patch_dry_run_no_label_tail;
    return out;
  }
  out += std::to_string(changes);
  out += changes == 1 ? patch_dry_run_one_change : patch_dry_run_many_changes;
  return out;
}

void check_label(scan_state& scan, std::string_view label, std::string_view replacement) {
  if (std::memcmp(scan.window, label.data(), label.size()) != 0) return;
  // Before the line of the first change, so that a backup that cannot be made leaves no line of a change.
  back_up_before_first_write(scan.backup);
  con_write(label);
  con_write(label_report_separator);
  con_write_line(replacement);
  ++scan.changes;
  if (scan.dry_run) {
    bin_check_writable(scan.handle);  // a real run would stop here on a client it may not write
    return;
  }
  bin_write_at(scan.handle, scan.position - (scan_window_size - 1), replacement.data(),
               static_cast<int>(replacement.size()));
}

void run_opslabel(int argc, char** argv) {
  const command_line line = read_command_line(argc, argv, opslabel_options);
  const backup_settings backups = read_backup_settings(line, opslabel_options);
  const std::string dir = game_directory(line.operands.empty() ? std::string() : line.operands.front());
  scan_state scan;
  scan.dry_run = option_given(line, dry_run_option);
  // Held to the end: shared by runs that only read, alone by a run that writes, so that no run reads or
  // writes this game's files while another writes them.
  lock_game_directory(opslabel_name, dir, scan.dry_run ? lock_kind::shared : lock_kind::exclusive);
  scan.handle = bin_next_handle();
  std::memset(scan.window, ' ', sizeof scan.window);

  // Creating a missing client file would report a clean run that patched nothing.
  const std::string client_path = dir + std::string(client_file_name);
  scan.backup = file_backup{backups, client_path, scan.dry_run};
  if (scan.dry_run)
    bin_open_for_reading(client_path, scan.handle);
  else
    bin_open_existing(client_path, scan.handle);
  const bin_handle_guard guard{scan.handle};

  // The whole range is read before the first write, so every comparison sees the bytes as they stood
  // before the run, exactly as when each byte is read just ahead of the window.
  unsigned char range[scan_length];
  bin_read_at(scan.handle, scan_first_position, range, scan_length);

  for (int i = 0; i < scan_length; ++i) {
    scan.position = scan_first_position + i;
    std::memmove(scan.window, scan.window + 1, scan_window_size - 1);
    scan.window[scan_window_size - 1] = range[i];
    for (const label_row& row : label_table) check_label(scan, row.label, row.replacement);
  }

  // The changes are on the medium before the run reports success.
  if (scan.dry_run) {
    bin_close(scan.handle);
    write_note_line(opslabel_name, patch_dry_run_summary(scan.changes));
  } else {
    bin_sync_and_close(scan.handle);
  }
  end_program();
}
