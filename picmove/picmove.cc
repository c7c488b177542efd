// picmove.cc: the picture installation run: the command line, the game directory and its lock, the
// assignment, both files, the slot record table, then slot after slot through one picture buffer. A dry run
// is this same run with the writes left out, so that what it reports is what a real run does.
#include "picmove/picmove.h"

#include <iterator>

#include "base/error.h"
#include "console/console.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "files/names.h"
#include "frame/command_line.h"
#include "frame/fatal.h"
#include "frame/program.h"
#include "game/slots.h"
#include "picmove/library.h"
#include "terminal/signals.h"

namespace {

constexpr std::string_view usage_about =
    "Installs the race pictures of a game: for every player slot whose race in\n"
    "TALVOR.DAT is 1 to 11, copies the race's two pictures from PATCH.PLN, in place,\n"
    "into the records of RESOURCE.PLN that PATCH.PLN names for the slot, and prints\n"
    "one line per slot installed.\n";

constexpr std::string_view usage_more =
    "Files, in GAME_DIRECTORY (default: the current directory), found whatever their\n"
    "letter case:\n"
    "  TALVOR.DAT     the race assignment, read; when absent, slot k gets race k\n"
    "  PATCH.PLN      the picture library, read\n"
    "  RESOURCE.PLN   the game's resource file, written in place (-b backs it up)\n"
    "\n"
    "See the manual page picmove(1).\n";

constexpr option_row picmove_option_rows[] = {dry_run_option_row, backup_option_row,
                                              backup_suffix_option_row};

constexpr program_options picmove_options{
    picmove_name,
    "[-n] [-b | --backup[=CONTROL]] [-S SUFFIX] [--] [GAME_DIRECTORY]",
    usage_about,
    picmove_option_rows,
    std::size(picmove_option_rows),
    usage_more,
    1,
};

// The two files of a run, whether its writes are left out, and the resource file's backup.
struct install_files {
  bool dry_run;
  int resource;
  int library;
  file_backup resource_backup;
};

void write_slot_report(int slot, int16_t race) {
  con_write(slot_report_head);
  // The slot number comes out in the single-precision number form, which for 1..11 is the integer form.
  con_write_number(static_cast<float>(slot), num_form::single, false);
  con_write(slot_report_middle);
  con_write_number(race, num_form::int16, true);
}

// Raises "Bad record number" for a record of the slot record table that names no resource record.
void check_record(const install_files& files, int slot, int which, int32_t record,
                  source_place where = source_place::current()) {
  if (resource_record_has_position(record)) return;
  raise_error(err_bad_record_number,
              bin_note_path(files.library) + ": slot " + std::to_string(slot) + "'s " +
                  (which == first_picture ? "first" : "second") + " record is " + std::to_string(record) +
                  ", which names no resource record",
              where);
}

// Raises "Input past end of file" when the library ends before race r's picture `which` does: the bytes it
// lacks would otherwise go into the resource record as zeros.
void check_library_holds(const install_files& files, int16_t race, int which,
                         source_place where = source_place::current()) {
  const int64_t length = bin_length(files.library, where);
  const int64_t needed = library_picture_end(race, which);
  if (length >= needed) return;
  raise_error(err_input_past_end,
              bin_note_path(files.library) + std::string(short_library_length) + std::to_string(length) +
                  std::string(short_library_race) + std::to_string(race) +
                  std::string(which == first_picture ? short_library_first : short_library_second) +
                  std::to_string(needed) + std::string(short_library_tail),
              where);
}

// Reads race r's picture `which` into the buffer and makes every check its write to resource record
// `record` could fail that can be known before writing, so that a dry run stops where a real run would.
void fetch_picture(const install_files& files, int slot, int16_t race, int which, int32_t record,
                   picture_buffer& buffer) {
  read_library_picture(files.library, race, which, buffer);
  check_record(files, slot, which, record);
  check_library_holds(files, race, which);
}

// Writes the buffer into resource record `record`; a dry run only asks whether it could.
void put_picture(install_files& files, int32_t record, const picture_buffer& buffer) {
  back_up_before_first_write(files.resource_backup);  // RESOURCE.PLN as it was, before its first change
  if (files.dry_run)
    bin_check_writable(files.resource);
  else
    write_resource_picture(files.resource, record, buffer);
}

// Installs one slot and reports it. From its first write to its report line an interrupt waits, so that no
// slot is left with one new picture beside an old one, nor installed without its line.
void install_slot(install_files& files, int slot, int16_t race, const slot_record_pair& records,
                  picture_buffer& buffer) {
  fetch_picture(files, slot, race, first_picture, records.first_record, buffer);
  signals_hold();
  put_picture(files, records.first_record, buffer);
  fetch_picture(files, slot, race, second_picture, records.second_record, buffer);
  put_picture(files, records.second_record, buffer);
  write_slot_report(slot, race);
  con_flush();
  signals_release();
}

}  // namespace

std::string install_dry_run_summary(const install_tally& tally) {
  std::string out(install_dry_run_head);
  out += std::to_string(tally.installed);
  out += tally.installed == 1 ? install_dry_run_one_installed : install_dry_run_many_installed;
  for (int i = 0; i < tally.skipped; ++i) {
    out += install_dry_run_skipped_head;
    out += std::to_string(tally.skipped_slots[i]);
    out += install_dry_run_skipped_middle;
    out += std::to_string(tally.skipped_races[i]);
    out += install_dry_run_skipped_tail;
  }
  out += install_dry_run_tail;
  return out;
}

void run_picmove(int argc, char** argv) {
  const command_line line = read_command_line(argc, argv, picmove_options);
  const backup_settings backups = read_backup_settings(line, picmove_options);
  const std::string dir = game_directory(line.operands.empty() ? std::string() : line.operands.front());
  const bool dry_run = option_given(line, dry_run_option);
  // Held to the end: shared by runs that only read, alone by a run that writes, so that no run reads or
  // writes this game's files while another writes them.
  lock_game_directory(picmove_name, dir, dry_run ? lock_kind::shared : lock_kind::exclusive);

  // The assignment and the library are only read; in a dry run the resource file too.
  const race_assignment races = load_race_assignment_read_only(dir + std::string(assignment_file_name));

  // Creating a missing file would make a new resource file of nothing but pictures, or an empty library
  // whose zero record numbers end in a misleading error: both must exist.
  const std::string resource_path = dir + std::string(resource_file_name);
  install_files files{dry_run, 0, 0, {backups, resource_path, dry_run}};
  files.resource = bin_next_handle();
  if (files.dry_run)
    bin_open_for_reading(resource_path, files.resource);
  else
    bin_open_existing(resource_path, files.resource);
  const bin_handle_guard resource_guard{files.resource};
  files.library = bin_next_handle();
  bin_open_for_reading(dir + std::string(library_file_name), files.library);
  const bin_handle_guard library_guard{files.library};

  const slot_record_table table = read_slot_record_table(files.library);

  install_tally tally;
  picture_buffer buffer;
  for (int s = 1; s <= slot_count; ++s) {
    const int16_t race = races[s];
    if (race < 1 || race > race_count) {  // no race: nothing moves, no line
      tally.skipped_slots[tally.skipped] = s;
      tally.skipped_races[tally.skipped] = race;
      ++tally.skipped;
      continue;
    }
    install_slot(files, s, race, table[s], buffer);
    ++tally.installed;
  }

  // The pictures are on the medium before the run reports success.
  if (files.dry_run)
    bin_close(files.resource);
  else
    bin_sync_and_close(files.resource);
  bin_close(files.library);
  if (files.dry_run) write_note_line(picmove_name, install_dry_run_summary(tally));
  end_program();
}
