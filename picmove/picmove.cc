// picmove.cc: the picture installation run: the command line, the game directory and its lock, the
// assignment, both files, the slot record table, then slot after slot: both pictures read and checked, and,
// unless the slot's records hold them already, room for both reserved and both written; the slot reported.
// A dry run is this same run with the writes left out, so that what it reports is what a real run does; a
// check is the dry run comparing, instead of reporting, what the records hold with what the run would write
// there.
#include "picmove/picmove.h"

#include <algorithm>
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
#include "game/slots.h"
#include "picmove/library.h"
#include "process/signals.h"
#include "process/way_out.h"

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
    "--check answers for each GAME_DIRECTORY given; with several, each line starts\n"
    "with the directory and ': ', and the status is 255 if any failed, else 1 if\n"
    "any is not installed.\n"
    "\n"
    "See the manual page picmove(1).\n";

constexpr int assignment_option = first_own_option;

constexpr option_row picmove_option_rows[] = {
    dry_run_option_row,
    check_option_row,
    {assignment_option, "", "--assignment", option_value::required, "FILE",
     "install by the race assignment in FILE, a path from the current directory, instead of "
     "TALVOR.DAT (e.g. GAME_DIRECTORY/TALVOR.HST, as hullmix saved it); FILE must exist"},
    backup_option_row,
    backup_suffix_option_row,
    verbose_option_row,
};

constexpr program_options picmove_options{
    picmove_name,
    "[-n] [--assignment FILE] [-b | --backup[=CONTROL]] [-S SUFFIX]\n"
    "               [-v] [--] [GAME_DIRECTORY]\n"
    "       picmove --check [--assignment FILE] [--] [GAME_DIRECTORY]...",
    usage_about,
    picmove_option_rows,
    std::size(picmove_option_rows),
    usage_more,
    -1,
};

// What a run does with each slot: installs it; does all of that but the writes (a dry run); or, as a dry
// run, tells whether the slot is installed already (a check).
enum class run_kind : unsigned char { install, dry_run, check };

// The two files of a run, what it does, the resource file's backup, and what a check's lines start with
// (the game directory and ": " when a check answers for several games). A real run opens the resource file
// for writing only at its first write (`writing`): one that finds every slot installed already writes
// nothing, not even a sync.
struct install_files {
  run_kind kind;
  int resource;
  int library;
  file_backup resource_backup;
  std::string line_head;
  bool writing = false;
};

// A slot's two pictures, read before either is written, and room for what a record holds.
struct slot_pictures {
  picture_buffer first;
  picture_buffer second;
  picture_buffer held;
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

// Raises "Input past end of file" when the read of race r's picture `which` found the library ending before
// the picture does, having got `got` of its bytes: the bytes it lacks would go into the resource record as
// zeros. The read's own count decides, not the library's length later: a library that grows meanwhile
// does not make up for the bytes this read did not get. A read that got nothing cannot tell where before
// the picture the library ends: its length is asked for then, and one that has grown since is taken to
// have ended where the picture starts.
void check_library_held(const install_files& files, int16_t race, int which, int got,
                        source_place where = source_place::current()) {
  if (got == picture_size) return;
  const int64_t needed = library_picture_end(race, which);
  const int64_t start = needed - picture_size;
  const int64_t length = got > 0 ? start + got : std::min(bin_length(files.library, where), start);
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
  const int got = read_library_picture(files.library, race, which, buffer);
  check_record(files, slot, which, record);
  check_library_held(files, race, which, got);
}

// Before a slot's first write: reserves room for both of its pictures, so that a full disk stops the run
// before the slot is touched rather than between or inside its pictures; a dry run and a check ask here
// whether the resource file may be written, which is what the reservation finds first. A file-size limit
// either picture would pass is known before all of that, in every run. A real run's first change to
// RESOURCE.PLN is the first slot's reservation, so the backup comes just before it.
void prepare_slot(install_files& files, const slot_record_pair& records,
                  source_place where = source_place::current()) {
  if (files.kind == run_kind::install && !files.writing) {
    // Opened again, now as the run's writes need it, under the same handle; the lock held alone since the
    // run began keeps it the file that was read.
    const std::string path = files.resource_backup.name;
    bin_close(files.resource);
    bin_open_as(path, files.resource, open_mode::existing, where);
    files.writing = true;
  }
  bin_check_size_limit(files.resource, resource_record_position(records.first_record), picture_size, where);
  bin_check_size_limit(files.resource, resource_record_position(records.second_record), picture_size, where);
  back_up_before_first_write(files.resource_backup, where);
  name_backup_made(files.resource_backup);
  if (files.kind != run_kind::install) {
    bin_check_writable(files.resource, where);
    return;
  }
  reserve_resource_picture(files.resource, records.first_record, where);
  reserve_resource_picture(files.resource, records.second_record, where);
}

// Whether a write of the run after slot `slot`'s picture `which` goes to the same record: that later write,
// not this one, decides what the record holds once the run is done.
bool written_again(const slot_record_table& table, const race_assignment& races, int slot, int which) {
  const int32_t record = which == first_picture ? table[slot].first_record : table[slot].second_record;
  if (which == first_picture && table[slot].second_record == record) return true;
  for (int later = slot + 1; later <= slot_count; ++later) {
    if (races[later] < 1 || races[later] > race_count) continue;
    if (table[later].first_record == record || table[later].second_record == record) return true;
  }
  return false;
}

// Whether resource record `record` holds the whole of `picture` now; a record the file holds only in part
// does not, since a run would extend the file.
bool record_holds(const install_files& files, int32_t record, const picture_buffer& picture,
                  picture_buffer& held) {
  const int got = read_resource_picture(files.resource, record, held);
  return got == picture_size && std::memcmp(held.bytes, picture.bytes, picture_size) == 0;
}

// A check's answer for one slot: whether each of its records that the run would leave holding its picture
// already holds it.
bool slot_installed(const install_files& files, const slot_record_table& table, const race_assignment& races,
                    int slot, slot_pictures& pictures) {
  if (!written_again(table, races, slot, first_picture) &&
      !record_holds(files, table[slot].first_record, pictures.first, pictures.held))
    return false;
  return written_again(table, races, slot, second_picture) ||
         record_holds(files, table[slot].second_record, pictures.second, pictures.held);
}

// Whether slot `slot`'s two records begin with its two pictures now, so that a run leaves them as they are
// (a resource file that cannot be read holds none of them). A dry run tells it only for a slot whose records
// no earlier slot of the run writes: those a real run finds as they are now.
bool slot_holds_pictures(const install_files& files, const slot_record_table& table,
                         const race_assignment& races, int slot, slot_pictures& pictures) {
  if (files.kind == run_kind::check || !bin_can_read(files.resource)) return false;
  const slot_record_pair& records = table[slot];
  if (files.kind == run_kind::dry_run)
    for (int earlier = 1; earlier < slot; ++earlier) {
      if (races[earlier] < 1 || races[earlier] > race_count) continue;
      for (const int32_t record : {table[earlier].first_record, table[earlier].second_record})
        if (record == records.first_record || record == records.second_record) return false;
    }
  return record_holds(files, records.first_record, pictures.first, pictures.held) &&
         record_holds(files, records.second_record, pictures.second, pictures.held);
}

// Writes the buffer into resource record `record`; a dry run leaves it out.
void put_picture(const install_files& files, int32_t record, const picture_buffer& buffer) {
  if (files.kind == run_kind::install) write_resource_picture(files.resource, record, buffer);
}

// Takes slot `slot` through the run: reads both of its pictures and makes every check before either is
// written, so that nothing the run can know stops it between them; then installs and reports it, or, in a
// check, lists it when it is not installed. Returns false for a slot a check lists. From the first write to
// the report line an interrupt waits, so that no slot is left with one new picture beside an old one, nor
// installed without its line.
bool run_slot(install_files& files, const slot_record_table& table, const race_assignment& races, int slot,
              slot_pictures& pictures) {
  const int16_t race = races[slot];
  const slot_record_pair& records = table[slot];
  fetch_picture(files, slot, race, first_picture, records.first_record, pictures.first);
  fetch_picture(files, slot, race, second_picture, records.second_record, pictures.second);
  // A slot installed already is left alone, its line written all the same: the run's report is the same
  // whatever the resource file held.
  if (slot_holds_pictures(files, table, races, slot, pictures)) {
    write_slot_report(slot, race);
    con_flush();
    return true;
  }
  signals_held_scope held;
  prepare_slot(files, records);
  if (files.kind == run_kind::check) {
    held.release();
    if (slot_installed(files, table, races, slot, pictures)) return true;
    write_out(files.line_head + slot_check_line(slot, race) + "\n");
    return false;
  }
  put_picture(files, records.first_record, pictures.first);
  put_picture(files, records.second_record, pictures.second);
  write_slot_report(slot, race);
  con_flush();
  held.release();
  return true;
}

run_kind kind_of(const command_line& line) {
  if (option_given(line, check_option)) return run_kind::check;
  return option_given(line, dry_run_option) ? run_kind::dry_run : run_kind::install;
}

// The assignment the run installs by: the file --assignment names, which must exist, else TALVOR.DAT in the
// game directory, whose absence means the default.
race_assignment load_assignment(const command_line& line, const std::string& dir) {
  if (const given_option* file = last_given(line, assignment_option))
    return load_race_assignment_named(file->value);
  return load_race_assignment_read_only(dir + std::string(assignment_file_name));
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

std::string slot_check_line(int slot, int16_t race) {
  std::string out(slot_check_head);
  out += std::to_string(slot);
  out += slot_check_race;
  out += std::to_string(race);
  out += slot_check_name;
  out += race_name(race);
  out += slot_check_tail;
  return out;
}

namespace {

// The run in one game directory, `typed` as given ("" for the current one); a check's lines start with
// `line_head`. Gives the run's status: 1 for a check that finds a slot not installed, else 0.
int install_game(const command_line& line, const backup_settings& backups, run_kind kind,
                 const std::string& typed, const std::string& line_head) {
  const std::string dir = game_directory(typed);
  const std::string resource_path = dir + std::string(resource_file_name);
  install_files files{kind, 0, 0, {backups, resource_path, kind != run_kind::install}, line_head};
  // Held to the end of the game: shared by runs that only read, alone by a run that writes, so that no run
  // reads or writes this game's files while another writes them.
  lock_game_directory(dir, files.kind == run_kind::install ? lock_kind::exclusive : lock_kind::shared);

  const race_assignment races = load_assignment(line, dir);

  // Creating a missing file would make a new resource file of nothing but pictures, or an empty library
  // whose zero record numbers end in a misleading error: both must exist. The resource file is opened by
  // one call whatever the run, so that a dry run meets what a real run's open meets, where it meets it.
  // A real run opens it as its dry run does, and for writing at its first write (prepare_slot).
  files.resource = bin_next_handle();
  bin_open_as(resource_path, files.resource, open_mode::dry_run);
  const bin_handle_guard resource_guard{files.resource};
  files.library = bin_next_handle();
  bin_open_for_reading(dir + std::string(library_file_name), files.library);
  const bin_handle_guard library_guard{files.library};

  const slot_record_table table = read_slot_record_table(files.library);

  install_tally tally;
  int not_installed = 0;
  slot_pictures pictures;
  for (int s = 1; s <= slot_count; ++s) {
    const int16_t race = races[s];
    if (race < 1 || race > race_count) {  // no race: nothing moves, no line
      tally.skipped_slots[tally.skipped] = s;
      tally.skipped_races[tally.skipped] = race;
      ++tally.skipped;
      continue;
    }
    if (!run_slot(files, table, races, s, pictures)) ++not_installed;
    ++tally.installed;
  }

  // The pictures are on the medium before the run reports success.
  if (files.writing)
    bin_sync_and_close(files.resource);
  else
    bin_close(files.resource);
  bin_close(files.library);
  dir_unlock();
  if (files.kind == run_kind::dry_run) write_note_line(install_dry_run_summary(tally));
  return not_installed > 0 ? 1 : 0;
}

}  // namespace

void run_picmove(int argc, char** argv) {
  const command_line line = read_command_line(argc, argv, picmove_options);
  refuse_together(picmove_options, line, dry_run_option, check_option);
  refuse_backup_with(picmove_options, line, check_option);
  if (const given_option* file = last_given(line, assignment_option); file && file->value.empty())
    refuse_command_line("option '--assignment' needs a file name");
  const run_kind kind = kind_of(line);
  if (kind != run_kind::check && line.operands.size() > 1)
    refuse_command_line("a run takes one game directory; only --check takes several");
  const backup_settings backups = read_backup_settings(line);
  if (kind != run_kind::check)
    end_program(
        install_game(line, backups, kind, line.operands.empty() ? std::string() : line.operands[0], {}));
  // A check answers for each game in turn, a failing one with its line on standard error, and goes on.
  const std::vector<std::string> games = line.operands.empty() ? std::vector<std::string>{{}} : line.operands;
  int status = 0;
  for (const std::string& typed : games) {
    int answer = 0;
    try {
      answer = install_game(line, backups, kind, typed,
                            games.size() > 1 ? typed + std::string(check_game_separator) : std::string());
    } catch (...) {
      answer = script_game_failed(typed, std::current_exception());
    }
    status = combined_status(status, answer);
  }
  end_program(status);
}
