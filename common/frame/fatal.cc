// fatal.cc: the fatal report, and the lines on standard error.
#include "frame/fatal.h"

#include <string>

#include "console/console.h"
#include "process/way_out.h"
#include "terminal/terminal.h"

namespace {

// The lines on standard error that wait for the screen to be given back.
std::string held_notes;

}  // namespace

void fatal_report(const sys_error& e, std::string_view module) {
  con_finish();  // leaves the full screen, so that the report stays visible afterwards
  write_held_notes();
  std::string field(module);
  if (field.size() < module_field) field.append(module_field - field.size(), ' ');
  std::string line(error_message(e.number));
  line += fatal_in_module;
  line += field;
  line += fatal_at_address;
  line += error_address(e.where);
  con_write_line("");
  con_write_line(line);
  con_flush();
  if (!e.note.empty()) write_note_line(e.note);
  // An interrupt held while the failing files were written comes now, after the report's lines.
  release_process_state();
  if (!con_interactive()) return;
  con_write_line("");
  con_write(fatal_key_prompt);
  con_flush();
  term_wait_any_key();
  con_write_line("");
  con_flush();
}

void write_out(std::string_view bytes) { term_write_out(bytes); }

void write_note_line(std::string_view text) {
  if (con_screen_taken()) {
    held_notes += program_line(text);
    return;
  }
  con_flush();
  write_held_notes();
  term_write_err(program_line(text));
}

void write_held_notes() {
  if (held_notes.empty()) return;
  std::string lines;
  lines.swap(held_notes);
  con_flush();
  term_write_err(lines);
}
