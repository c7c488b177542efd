// command_line_test.cc: reading a command line by an option table, the answers to --help and --version, the
// refusals, and the option block of the usage text written from the same table.
#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "frame/version.h"
#include "testing/body_run.h"
#include "testing/console_memory.h"

namespace {

enum : int { opt_set = 2, opt_backup = 3 };

constexpr option_row rows[] = {
    dry_run_option_row,
    {opt_set, "-s", "--set", option_value::required, "PAIRS", "change these slots"},
    {opt_backup, "", "--backup", option_value::optional, "CONTROL",
     "keep a copy of each file before the first write to it, and never replace an earlier copy"},
};
constexpr program_options options{"prog", "[-n] [DIR]", "About it.\n", rows, std::size(rows), "More.\n", 1};

struct read_result {
  int status = -1;  // -1: the program runs on
  std::string output, errors;
  command_line line;
};

read_result read_args(const std::vector<std::string>& args) {
  read_result r;
  con_use_memory_stream();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    std::vector<std::string> storage{"prog"};
    storage.insert(storage.end(), args.begin(), args.end());
    auto argv = argv_of(storage);
    r.line = read_command_line(static_cast<int>(storage.size()), argv.data(), options);
  } catch (const program_end& end) {
    r.status = end.status;
  }
  r.output = testing::internal::GetCapturedStdout();
  r.errors = testing::internal::GetCapturedStderr();
  return r;
}

// The options given, as "id" or "id=value", in order.
std::vector<std::string> options_of(const command_line& line) {
  std::vector<std::string> out;
  for (const given_option& o : line.options)
    out.push_back(std::to_string(o.id) + (o.has_value ? "=" + o.value : std::string()));
  return out;
}

TEST(CommandLine, OptionsAnswerRefuseOrPassOperands) {
  const std::string version =
      std::string("prog (") + hosttools_package + ") " + hosttools_version + "\n" + hosttools_licence + "\n";
  const std::string try_help = "\nTry 'prog --help'.\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output, errors;
    std::vector<std::string> operands, given;
  } cases[] = {
      {{}, -1, "", "", {}, {}},
      {{"game1"}, -1, "", "", {"game1"}, {}},
      {{"--help"}, 0, usage_text(options), "", {}, {}},
      {{"--help", "extra", "-x"}, 0, usage_text(options), "", {}, {}},
      {{"--version"}, 0, version, "", {}, {}},
      {{"-n", "g"}, -1, "", "", {"g"}, {"1"}},
      {{"--dry-run"}, -1, "", "", {}, {"1"}},
      {{"--set", "1=2", "-s3=4", "--set=5=6", "-s", "7=8"},
       -1,
       "",
       "",
       {},
       {"2=1=2", "2=3=4", "2=5=6", "2=7=8"}},
      {{"--backup", "g"}, -1, "", "", {"g"}, {"3"}},  // an optional value only follows "="
      {{"--backup=numbered"}, -1, "", "", {}, {"3=numbered"}},
      {{"--set"}, 2, "", "prog: option '--set' needs a value" + try_help, {}, {}},
      {{"--dry-run=yes"}, 2, "", "prog: option '--dry-run' takes no value" + try_help, {}, {}},
      {{"-h"}, 2, "", "prog: unknown option '-h'" + try_help, {}, {}},
      {{"-nx"}, 2, "", "prog: unknown option '-nx'" + try_help, {}, {}},
      {{"--dry"}, 2, "", "prog: unknown option '--dry'" + try_help, {}, {}},
      {{"--HELP"}, 2, "", "prog: unknown option '--HELP'" + try_help, {}, {}},
      {{"a", "b"}, 2, "", "prog: too many arguments" + try_help, {}, {}},
      {{"--", "-dir"}, -1, "", "", {"-dir"}, {}},
      {{"--", "--help"}, -1, "", "", {"--help"}, {}},
      {{"-"}, -1, "", "", {"-"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const read_result r = read_args(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
    if (r.status == -1) {
      EXPECT_EQ(r.line.operands, c.operands);
      EXPECT_EQ(options_of(r.line), c.given);
    }
  }
}

TEST(CommandLine, TheOptionBlockComesFromTheTable) {
  EXPECT_EQ(usage_text(options),
            "Usage: prog [-n] [DIR]\n"
            "About it.\n"
            "\n"
            "Options:\n"
            "  -n, --dry-run           read what a real run reads and print the same lines,\n"
            "                          but write nothing; a summary follows on standard\n"
            "                          error\n"
            "  -s, --set PAIRS         change these slots\n"
            "      --backup[=CONTROL]  keep a copy of each file before the first write to\n"
            "                          it, and never replace an earlier copy\n"
            "      --help              print this help and end\n"
            "      --version           print the version and end\n"
            "      --                  end of options: what follows is the game directory,\n"
            "                          even when it starts with '-'\n"
            "\n"
            "More.\n");
}

}  // namespace
