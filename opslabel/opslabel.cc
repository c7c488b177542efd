// opslabel.cc: the mission label patcher run: one read of the scanned range, a 20-byte window slid over it,
// and every label match reported and overwritten in place at once.
#include "opslabel.h"

#include <cstring>

#include "binfile.h"
#include "console.h"
#include "error.h"
#include "program.h"

namespace {

constexpr std::string_view usage_text =
    "Usage: opslabel\n"
    "Run in the game directory: replaces the special-mission labels found in bytes 250000..260000 of\n"
    "PLANETS.EXE in place and prints one line per change.\n";

// A replacement covers exactly its label, and every label ends before the window's last byte, so a write
// lands only on bytes already scanned.
constexpr bool labels_fit_window() {
  for (const label_row& row : label_table)
    if (row.label.size() != row.replacement.size() || row.label.size() >= scan_window_size) return false;
  return true;
}
static_assert(labels_fit_window());

}  // namespace

void check_label(const scan_state& scan, std::string_view label, std::string_view replacement) {
  if (std::memcmp(scan.window, label.data(), label.size()) != 0) return;
  con_write(label);
  con_write(label_report_separator);
  con_write_line(replacement);
  bin_write_at(scan.handle, scan.position - (scan_window_size - 1), replacement.data(),
               static_cast<int>(replacement.size()));
}

void run_opslabel(int argc, char** argv) {
  read_command_line(argc, argv, {"opslabel", usage_text, false, -1});

  scan_state scan;
  scan.handle = bin_next_handle();
  std::memset(scan.window, ' ', sizeof scan.window);

  // Creating a missing client file would report a clean run that patched nothing.
  bin_open_existing(client_file_name, scan.handle);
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

  bin_close(scan.handle);
  end_program();
}
