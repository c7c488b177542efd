// opslabel.cc: the mission label patcher run: the command line, the game directory and its lock, one read of
// the scanned range, every label found in it, then each change reported and written in place in turn. A
// dry run is this same run with the writes left out, so that it reports what a real run changes; a check
// lists the changes instead of reporting them.
#include "opslabel/opslabel.h"

#include <cstring>
#include <iterator>

#include "base/error.h"
#include "console/console.h"
#include "files/backup.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "files/names.h"
#include "frame/command_line.h"
#include "frame/fatal.h"
#include "frame/program.h"
#include "process/way_out.h"

namespace {

constexpr std::string_view usage_about =
    "Patches the game client: replaces, in place, every special-mission label that\n"
    "starts at byte 250000 to 259981 of PLANETS.EXE with a text of the same length,\n"
    "and prints one line per change.\n";

constexpr std::string_view usage_more =
    "Files, in GAME_DIRECTORY (default: the current directory), found whatever their\n"
    "letter case:\n"
    "  PLANETS.EXE    the game client, written in place (-b backs it up)\n"
    "\n"
    "--check answers for each GAME_DIRECTORY given; with several, each line starts\n"
    "with the directory and ': ', and the status is 255 if any failed, else 1 if\n"
    "any is not patched.\n"
    "\n"
    "See the manual page opslabel(1).\n";

constexpr option_row opslabel_option_rows[] = {dry_run_option_row, check_option_row, backup_option_row,
                                               backup_suffix_option_row, verbose_option_row};

constexpr program_options opslabel_options{
    opslabel_name,
    "[-n] [-b | --backup[=CONTROL]] [-S SUFFIX] [-v]\n"
    "                [--] [GAME_DIRECTORY]\n"
    "       opslabel --check [--] [GAME_DIRECTORY]...",
    usage_about,
    opslabel_option_rows,
    std::size(opslabel_option_rows),
    usage_more,
    -1,
};

// A replacement covers exactly its label, so that a change writes over nothing else; and every label is
// shorter than the window, so that one starting at the last start the window holds ends inside the range.
constexpr bool labels_fit_window() {
  for (const label_row& row : label_table)
    if (row.label.size() != row.replacement.size() || row.label.size() >= scan_window_size) return false;
  return true;
}
static_assert(labels_fit_window());

// What a run does with each change: makes it; reports it and leaves the write out (a dry run); or lists it
// (a check).
enum class run_kind : unsigned char { patch, dry_run, check };

run_kind kind_of(const command_line& line) {
  if (option_given(line, check_option)) return run_kind::check;
  return option_given(line, dry_run_option) ? run_kind::dry_run : run_kind::patch;
}

int label_length(const label_change& change) {
  return static_cast<int>(label_table[change.row].label.size());
}

// Writes change `i` over its label; a dry run and a check ask instead whether the client may be written, so
// that they stop where a real run would. A real run's first change to PLANETS.EXE is its first change here.
void put_change(int handle, run_kind kind, const std::vector<label_change>& changes, size_t i,
                const unsigned char* range, source_place where = source_place::current()) {
  if (kind != run_kind::patch) {
    bin_check_writable(handle, where);
    return;
  }
  const std::string bytes = change_bytes(changes, i, range);
  bin_write_at(handle, changes[i].start, bytes.data(), static_cast<int>(bytes.size()), where);
}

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

std::vector<label_change> find_label_changes(const unsigned char* range) {
  // The 20-byte window that ends at each scan position holds the label at its first byte; positions before
  // the range hold the window's initial blanks, which start no label. So a label is found exactly where it
  // starts from the range's first position up to the last start the window holds, from the bytes as they
  // were: no write lands in the range before the scan has passed it.
  std::vector<label_change> changes;
  for (int32_t start = scan_first_position; start <= scan_last_start; ++start) {
    const unsigned char* at = range + (start - scan_first_position);
    for (int row = 0; row < label_row_count; ++row) {
      const std::string_view label = label_table[row].label;
      if (std::memcmp(at, label.data(), label.size()) == 0) changes.push_back({start, row});
    }
  }
  return changes;
}

std::string change_bytes(const std::vector<label_change>& changes, size_t i, const unsigned char* range) {
  const label_change& change = changes[i];
  const int32_t end = change.start + label_length(change);
  std::string bytes(label_table[change.row].replacement);
  for (size_t j = i + 1; j < changes.size() && changes[j].start < end; ++j) {
    const int32_t later_end = changes[j].start + label_length(changes[j]);
    for (int32_t p = changes[j].start; p < later_end && p < end; ++p)
      bytes[static_cast<size_t>(p - change.start)] = static_cast<char>(range[p - scan_first_position]);
  }
  return bytes;
}

std::string label_check_line(const label_change& change) {
  std::string out = std::to_string(change.start);
  out += label_check_separator;
  out += label_table[change.row].label;
  return out;
}

namespace {

// The run in one game directory, `typed` as given ("" for the current one); a check's lines start with
// `line_head`. Gives the run's status: 1 for a check that finds a label to patch, else 0.
int patch_game(run_kind kind, const backup_settings& backups, const std::string& typed,
               const std::string& line_head) {
  const std::string dir = game_directory(typed);
  // Held to the end of the game: shared by runs that only read, alone by a run that writes, so that no run
  // reads or writes this game's files while another writes them.
  lock_game_directory(dir, kind == run_kind::patch ? lock_kind::exclusive : lock_kind::shared);
  const int handle = bin_next_handle();

  // Creating a missing client file would report a clean run that patched nothing. One call opens it
  // whatever the run, so that a dry run meets what a real run's open meets, where it meets it; a real run
  // that finds labels to change opens it again for writing, so that one that finds none (a rerun) writes
  // nothing, not even a sync.
  const std::string client_path = dir + std::string(client_file_name);
  file_backup backup{backups, client_path, kind != run_kind::patch};
  bin_open_as(client_path, handle, open_mode::dry_run);
  const bin_handle_guard guard{handle};

  // The whole range is read before the first write, so every comparison sees the bytes as they stood
  // before the run, exactly as when each byte is read just ahead of the window.
  unsigned char range[scan_length];
  bin_read_at(handle, scan_first_position, range, scan_length);
  const std::vector<label_change> changes = find_label_changes(range);
  if (kind == run_kind::patch && !changes.empty()) {
    // The lock held alone since the start keeps it the file that was read.
    bin_close(handle);
    bin_open_as(client_path, handle, open_mode::existing);
  }
  // A file-size limit one of the changes would pass is known before the first: the run fails before any
  // backup or change, in every kind of run, rather than with some labels changed.
  for (const label_change& change : changes) bin_check_size_limit(handle, change.start, label_length(change));

  for (size_t i = 0; i < changes.size(); ++i) {
    const label_row& row = label_table[changes[i].row];
    // Before the line of the first change, so that a backup that cannot be made leaves no line of a change.
    back_up_before_first_write(backup);
    name_backup_made(backup);
    if (kind == run_kind::check) {
      // A label that two rows of the table hold is one label to rewrite: it is listed once.
      const std::string listed = label_check_line(changes[i]);
      if (i == 0 || label_check_line(changes[i - 1]) != listed) write_out(line_head + listed + "\n");
    } else {
      con_write(row.label);
      con_write(label_report_separator);
      con_write_line(row.replacement);
    }
    put_change(handle, kind, changes, i, range);
  }

  // The changes are on the medium before the run reports success.
  if (kind == run_kind::patch && !changes.empty()) {
    bin_sync_and_close(handle);
  } else {
    bin_close(handle);
  }
  dir_unlock();
  if (kind == run_kind::dry_run) write_note_line(patch_dry_run_summary(static_cast<int>(changes.size())));
  return kind == run_kind::check && !changes.empty() ? 1 : 0;
}

}  // namespace

void run_opslabel(int argc, char** argv) {
  const command_line line = read_command_line(argc, argv, opslabel_options);
  refuse_together(opslabel_options, line, dry_run_option, check_option);
  refuse_backup_with(opslabel_options, line, check_option);
  const run_kind kind = kind_of(line);
  if (kind != run_kind::check && line.operands.size() > 1)
    refuse_command_line("a run takes one game directory; only --check takes several");
  const backup_settings backups = read_backup_settings(line);
  if (kind != run_kind::check)
    end_program(patch_game(kind, backups, line.operands.empty() ? std::string() : line.operands[0], {}));
  // A check answers for each game in turn, a failing one with its line on standard error, and goes on.
  const std::vector<std::string> games = line.operands.empty() ? std::vector<std::string>{{}} : line.operands;
  int status = 0;
  for (const std::string& typed : games) {
    int answer = 0;
    try {
      answer = patch_game(kind, backups, typed,
                          games.size() > 1 ? typed + std::string(check_game_separator) : std::string());
    } catch (...) {
      answer = script_game_failed(typed, std::current_exception());
    }
    status = combined_status(status, answer);
  }
  end_program(status);
}
