// way_out_test.cc: the program's name as stderr lines give it, and the order and the robustness of the one
// release of the process state; in forked children, since they change the process.
#include "process/way_out.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "process/signals.h"
#include "testing/fault_test_support.h"

namespace {

TEST(program_name, is_the_last_component_of_argv0) {
  const struct {
    const char* argv0;
    std::string_view name;
  } cases[] = {
      {"/usr/bin/picmove", "picmove"},  {"pm", "pm"}, {"./bin/hm", "hm"}, {"", fallback_program_name},
      {nullptr, fallback_program_name},
  };
  for (const auto& c : cases) {
    name_program(c.argv0);
    EXPECT_EQ(program_name(), c.name);
  }
  name_program("pm");
  EXPECT_EQ(program_line("dry run"), "pm: dry run\n");
}

std::string taken;  // the steps a release took, in order

void console_step() { taken += "console,"; }
void failing_console_step() {
  taken += "console,";
  raise_error(err_device_fault);
}
void files_step() { taken += "files,"; }
void lock_step() { taken += "lock,"; }

// The steps come in their order, the held signals last; a step that raises keeps none of the others from
// being taken, and its failure comes out once all of them are.
TEST(release_process_state, takes_every_step_in_order_even_after_one_fails) {
  const int code = run_in_child([] {
    join_way_out(way_out_step::lock, lock_step);
    join_way_out(way_out_step::file_table, files_step);
    join_way_out(way_out_step::console_and_terminal, console_step);
    release_process_state();
    if (taken != "console,files,lock,") return 201;
    taken.clear();
    join_way_out(way_out_step::console_and_terminal, failing_console_step);
    signals_hold();
    int raised = 0;
    try {
      release_process_state();
    } catch (const sys_error& e) {
      raised = e.number;
    }
    if (raised != err_device_fault) return 202;
    if (taken != "console,files,lock,") return 203;
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGTERM) == 1 ? 204 : 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
