// body_run.h: runs a program's body on the memory console and tells how it ended, for tests and fuzzers.
#pragma once
#include <string>
#include <vector>

#include "base/error.h"
#include "frame/program.h"
#include "process/way_out.h"
#include "testing/console_memory.h"

// The argv of a command line whose strings live in `storage`, ending in a null pointer.
inline std::vector<char*> argv_of(std::vector<std::string>& storage) {
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// How a run of a program body ended: through end_program (status), or by a raised error (error), with the
// bytes the memory console collected.
struct body_run {
  int status = -1;  // the end_program status, -1 when the run raised
  int error = 0;    // the raised error number, 0 when none
  std::string output;
};

// Runs `body` with `args` as its whole command line (program name first) on the memory console with `keys`
// queued, named as run_program names it; a raised error is followed by the way out, as a fatal report is.
inline body_run run_body(void (*body)(int, char**), std::vector<std::string> args, std::string keys = {}) {
  con_use_memory(std::move(keys));
  std::vector<char*> argv = argv_of(args);
  begin_program(static_cast<int>(args.size()), argv.data());
  body_run r;
  try {
    body(static_cast<int>(args.size()), argv.data());
  } catch (const program_end& e) {
    r.status = e.status;
  } catch (const sys_error& e) {
    r.error = e.number;
  }
  // As the frame does after a report: a failed write leaves no signal held, no file open, no lock taken.
  release_process_state();
  r.output = memory_output();
  return r;
}
