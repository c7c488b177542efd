// way_out.cc: the program's name and the one release of the process-wide state.
#include "process/way_out.h"

#include <exception>

#include "base/error.h"
#include "process/signals.h"

namespace {

// What the way out gives back besides the signals, one function for each step its owner joined with, and
// the program's name.
struct way_out_record {
  void (*console_and_terminal)() = nullptr;
  void (*file_table)() = nullptr;
  void (*lock)() = nullptr;
  std::string name;
};

way_out_record way_out;

// Takes one step; a step that raises (a console whose output fails) keeps its failure in `failed`, the first
// one only, so that the steps after it are still taken.
void give_back(void (*step)(), std::exception_ptr& failed) {
  if (step == nullptr) return;
  try {
    step();
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
}

}  // namespace

void name_program(const char* argv0) {
  const std::string_view given = argv0 == nullptr ? std::string_view() : std::string_view(argv0);
  const size_t cut = given.rfind('/');
  way_out.name = std::string(cut == std::string_view::npos ? given : given.substr(cut + 1));
}

std::string_view program_name() { return way_out.name.empty() ? fallback_program_name : way_out.name; }

std::string program_line(std::string_view text) {
  std::string line(program_name());
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

void join_way_out(way_out_step step, void (*give_back_step)()) {
  switch (step) {
    case way_out_step::console_and_terminal: way_out.console_and_terminal = give_back_step; break;
    case way_out_step::file_table: way_out.file_table = give_back_step; break;
    case way_out_step::lock: way_out.lock = give_back_step; break;
  }
}

void release_process_state() {
  std::exception_ptr failed;
  give_back(way_out.console_and_terminal, failed);
  give_back(way_out.file_table, failed);
  give_back(way_out.lock, failed);
  signals_release();
  if (failed) std::rethrow_exception(failed);
}

void end_program(int status) {
  release_process_state();
  throw program_end{status};
}
