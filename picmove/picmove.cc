// picmove.cc: the picture installation run: assignment, both files, the slot record table, then slot after
// slot through one picture buffer.
#include "picmove.h"

#include "binfile.h"
#include "console.h"
#include "error.h"
#include "library.h"
#include "program.h"
#include "slots.h"

namespace {

constexpr std::string_view usage_text =
    "Usage: picmove\n"
    "Run in the game directory: for every player slot in TALVOR.DAT (slot k gets race k when it is absent)\n"
    "copies the race's two pictures from PATCH.PLN into the records of RESOURCE.PLN that PATCH.PLN names\n"
    "for the slot, and prints one line per slot.\n";

void write_slot_report(float slot, int16_t race) {
  con_write(slot_report_head);
  con_write_number(slot, num_form::single, false);
  con_write(slot_report_middle);
  con_write_number(race, num_form::int16, true);
}

}  // namespace

void run_picmove(int argc, char** argv) {
  read_command_line(argc, argv, {"picmove", usage_text, false, -1});

  const race_assignment races = load_race_assignment(assignment_file_name);

  // Creating a missing file would make a new resource file of nothing but pictures, or an empty library
  // whose zero record numbers end in a misleading error: both must exist.
  const int resource = bin_next_handle();
  bin_open_existing(resource_file_name, resource);
  const bin_handle_guard resource_guard{resource};
  const int library = bin_next_handle();
  bin_open_existing(library_file_name, library);
  const bin_handle_guard library_guard{library};

  const slot_record_table table = read_slot_record_table(library);

  picture_buffer buffer;
  for (float slot = 1.0f; slot <= static_cast<float>(slot_count); slot += 1.0f) {
    const int s = static_cast<int>(slot);
    const int16_t race = races[s];
    if (race < 1 || race > race_count) continue;  // no race: nothing moves, no line
    read_library_picture(library, race, first_picture, buffer);
    write_resource_picture(resource, table[s].first_record, buffer);
    read_library_picture(library, race, second_picture, buffer);
    write_resource_picture(resource, table[s].second_record, buffer);
    write_slot_report(slot, race);
  }

  bin_close(resource);
  bin_close(library);
  end_program();
}
