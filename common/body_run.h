// body_run.h: runs a program's body on the memory console and tells how it ended, for tests and fuzzers.
#pragma once
#include <string>
#include <vector>

#include "binfile.h"
#include "console.h"
#include "error.h"
#include "program.h"

// How a run of a program body ended: through end_program (status), or by a raised error (error), with the
// bytes the memory console collected.
struct body_run {
  int status = -1;  // the end_program status, -1 when the run raised
  int error = 0;    // the raised error number, 0 when none
  std::string output;
};

// Runs `body` with `args` as its whole command line (program name first) on the memory console; the files
// a raised error left open are closed.
inline body_run run_body(void (*body)(int, char**), std::vector<std::string> args) {
  con_use_memory();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  body_run r;
  try {
    body(static_cast<int>(args.size()), argv.data());
  } catch (const program_end& e) {
    r.status = e.status;
  } catch (const sys_error& e) {
    r.error = e.number;
  }
  bin_close_all();
  r.output = con_table().captured;
  return r;
}
