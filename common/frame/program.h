// program.h: the frame that runs each program's body: the standard streams, the console device, the signal
// policy, and the system's error turned into the fatal report and exit status 255.
#pragma once
#include <string_view>

#include "console/console.h"
#include "terminal/terminal.h"

// Runs `body` as the program `module` on the console device `device` and returns its exit status: 0 after
// end_program, 255 after a fatal report, or the status of another program_end. Also makes sure descriptors
// 0..2 are open, so that no data file can take one of them.
int run_program(std::string_view module, int argc, char** argv, void (*body)(int argc, char** argv),
                const con_device& device = line_device);
