// fatal.cc: the normal end and the fatal report.
#include "frame/fatal.h"

#include <string>

#include "console/console.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "process/signals.h"
#include "terminal/terminal.h"

void end_program(int status) {
  bin_close_all();
  dir_unlock();
  con_finish();
  throw program_end{status};
}

void fatal_report(const sys_error& e, std::string_view module, std::string_view program) {
  con_finish();  // leaves the full screen, so that the report stays visible afterwards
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
  if (!e.note.empty()) write_note_line(program.empty() ? std::string_view("error") : program, e.note);
  bin_close_all();
  dir_unlock();
  // An interrupt held while the failing files were written comes now, after the report line.
  signals_release();
  if (!con_interactive()) return;
  con_write_line("");
  con_write(fatal_key_prompt);
  con_flush();
  term_wait_any_key();
  con_write_line("");
  con_flush();
}

void write_note_line(std::string_view program, std::string_view text) {
  con_flush();
  std::string line(program);
  line += ": ";
  line += text;
  line += '\n';
  term_write_err(line);
}
