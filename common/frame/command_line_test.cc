// command_line_test.cc: reading a command line by an option table, the answers to --help and --version, the
// refusals, and the option block of the usage text written from the same table.
#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "frame/version.h"
#include "testing/body_run.h"
#include "testing/console_memory.h"

namespace {

// These numbers, with dry_run_option as 1, are the ids written in the expected `given` strings
// below, so a change here must be made there too.
enum : int { opt_set = 2, opt_backup = 3 };

// The rows cover an option without a value, one that requires it and one where it is optional. The
// last has no short name and a long help text, which also tests the padding and the line breaks of
// the option block.
constexpr option_row rows[] = {
    dry_run_option_row,
    {opt_set, "-s", "--set", option_value::required, "PAIRS", "change these slots"},
    {opt_backup, "", "--backup", option_value::optional, "CONTROL",
     "keep a copy of each file before the first write to it, and never replace an earlier copy"},
};
// At most one operand is allowed, which is what makes "a b" a refusal.
constexpr program_options options{"prog", "[-n] [DIR]", "About it.\n", rows, std::size(rows), "More.\n", 1};

// When the program ended, `line` stays empty, because the exception leaves read_args before the
// assignment.
struct read_result {
  int status = -1;  // -1: the program runs on
  std::string output, errors;
  command_line line;
};

// Runs the reader as a program would, with "prog" put in as argv[0]. The end of the program
// arrives as a program_end exception, whose status is kept; a normal return leaves the status at
// -1.
read_result read_args(const std::vector<std::string>& args, const program_options& table = options) {
  read_result r;
  con_use_memory_stream();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    std::vector<std::string> storage{"prog"};
    storage.insert(storage.end(), args.begin(), args.end());
    auto argv = argv_of(storage);
    // Must come before the reading, because the refusals carry the program's name, both in "prog:
    // " and in "Try 'prog --help'.".
    begin_program(static_cast<int>(storage.size()), argv.data());  // named as run_program names it
    r.line = read_command_line(static_cast<int>(storage.size()), argv.data(), table);
  } catch (const program_end& end) {
    r.status = end.status;
  }
  // Both captures are closed whether or not the program ended, since googletest allows only one
  // open capture per stream and the next call starts new ones.
  r.output = testing::internal::GetCapturedStdout();
  r.errors = testing::internal::GetCapturedStderr();
  return r;
}

// The options given, as "id" or "id=value", in order.
std::vector<std::string> options_of(const command_line& line) {
  // The "=" appears whenever a value was given, even an empty one, so "3" and "3=" stay apart.
  // "2=1=2" is id 2 with the value "1=2".
  std::vector<std::string> out;
  for (const given_option& o : line.options)
    out.push_back(std::to_string(o.id) + (o.has_value ? "=" + o.value : std::string()));
  return out;
}

// Drives the reader through a table of command lines, covering operands, the two answers, each way
// to attach a value, the refusals and the "--" rule.
TEST(command_line, options_answer_refuse_or_pass_operands) {
  // The last newline is the one that the answer adds, not a part of the licence text.
  const std::string version =
      std::string("prog (") + hosttools_package + ") " + hosttools_version + "\n" + hosttools_licence + "\n";
  const std::string try_help = "\nTry 'prog --help'.\n";
  // `status` is -1 where the program runs on, 0 for an answer and 2 for a refusal; `given` is in
  // the form that options_of writes.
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
      {{"--x\x1b]0;T\a"}, 2, "", "prog: unknown option '--x?]0;T?'" + try_help, {}, {}},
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
    // A run that ended returns no command line, so the empty lists in those rows are fillers and
    // are not compared.
    if (r.status == -1) {
      EXPECT_EQ(r.line.operands, c.operands);
      EXPECT_EQ(options_of(r.line), c.given);
    }
  }
}

// A table of its own, because the one above gives "--backup" the id 3, while read_backup_settings
// looks for the shared ids 101 and 102.
constexpr option_row backup_rows[] = {dry_run_option_row, backup_option_row, backup_suffix_option_row};
constexpr program_options backup_options{"prog", "[DIR]", "", backup_rows, std::size(backup_rows), "", 1};

// Sets the environment variable `name` to `value`, or removes it for null, for the life of the record.
struct environment_value {
  // Only the pointer is kept and the destructor uses it again, so the name must outlive the
  // record; the header's constants do.
  const char* name;
  environment_value(const char* n, const char* value) : name(n) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Not copyable, because the end of a copy would remove the variable while the first record still
  // stands for it.
  environment_value(const environment_value&) = delete;
  environment_value& operator=(const environment_value&) = delete;
  // Removes the variable whatever it held before the record was made; an earlier value is not put
  // back.
  ~environment_value() { unsetenv(name); }
};

// The backup options with cp(1)'s meanings: what asks for backups, which CONTROL wins, where a missing one
// and the suffix come from, and the refusals, worded as cp words them.
TEST(command_line, the_backup_options_mean_what_cps_mean) {
  // The kinds stand here in the order and grouping of backup_kind_names, so a name added or moved
  // there changes this text.
  const std::string valid =
      "\nValid arguments are:\n  - 'none', 'off'\n  - 'simple', 'never'\n  - 'existing', 'nil'\n"
      "  - 'numbered', 't'\nTry 'prog --help'.\n";
  // Where `errors` is not empty, `kind` and `suffix` are only fillers. The suffix is expected even
  // for backup_kind::none: "--backup=none -S .x" still yields ".x".
  const struct {
    std::vector<std::string> args;
    const char* version_control;  // the environment's, null when unset
    const char* suffix_variable;
    backup_kind kind;
    std::string suffix;
    std::string errors;  // a refusal's, with status 2
  } cases[] = {
      {{}, "numbered", ".env", backup_kind::none, "~", ""},
      {{"-n", "g"}, nullptr, nullptr, backup_kind::none, "~", ""},
      {{"-b"}, nullptr, nullptr, backup_kind::existing, "~", ""},
      {{"--backup"}, "", nullptr, backup_kind::existing, "~", ""},
      {{"-b"}, "numbered", nullptr, backup_kind::numbered, "~", ""},
      {{"--backup="}, "never", nullptr, backup_kind::simple, "~", ""},
      {{"--backup=none"}, "t", nullptr, backup_kind::none, "~", ""},
      {{"--backup=off"}, nullptr, nullptr, backup_kind::none, "~", ""},
      {{"--backup=t"}, "none", nullptr, backup_kind::numbered, "~", ""},
      {{"--backup=nil"}, nullptr, nullptr, backup_kind::existing, "~", ""},
      {{"--backup=simple"}, nullptr, nullptr, backup_kind::simple, "~", ""},
      {{"--backup=never"}, nullptr, nullptr, backup_kind::simple, "~", ""},
      {{"--backup=nu"}, nullptr, nullptr, backup_kind::numbered, "~", ""},  // a unique start
      {{"--backup=ex"}, nullptr, nullptr, backup_kind::existing, "~", ""},
      {{"--backup=o"}, nullptr, nullptr, backup_kind::none, "~", ""},
      {{"--backup=t", "-b"}, nullptr, nullptr, backup_kind::numbered, "~", ""},  // -b keeps the CONTROL
      {{"--backup=t", "--backup=simple"}, nullptr, nullptr, backup_kind::simple, "~", ""},
      {{"--backup", "numbered"}, nullptr, nullptr, backup_kind::existing, "~", ""},  // an operand
      {{"-S", ".orig"}, nullptr, ".env", backup_kind::existing, ".orig", ""},        // -S asks for backups
      {{"-S.a", "--suffix=.b"}, "simple", nullptr, backup_kind::simple, ".b", ""},
      {{"-b"}, nullptr, ".env", backup_kind::existing, ".env", ""},
      {{"-b", "-S", ""}, nullptr, ".env", backup_kind::existing, "~", ""},
      {{"-b"}, nullptr, "dir/x", backup_kind::existing, "~", ""},
      {{"--backup=none", "-S", ".x"}, nullptr, nullptr, backup_kind::none, ".x", ""},
      {{"--backup=foo"},
       nullptr,
       nullptr,
       backup_kind::none,
       "",
       "prog: invalid argument 'foo' for 'backup type'" + valid},
      {{"--backup=n"},
       nullptr,
       nullptr,
       backup_kind::none,
       "",
       "prog: ambiguous argument 'n' for 'backup type'" + valid},
      {{"--backup=NONE"},
       nullptr,
       nullptr,
       backup_kind::none,
       "",
       "prog: invalid argument 'NONE' for 'backup type'" + valid},
      {{"-b"},
       "nonsense",
       nullptr,
       backup_kind::none,
       "",
       "prog: invalid argument 'nonsense' for '$VERSION_CONTROL'" + valid},
      {{"--backup=t"}, "nonsense", nullptr, backup_kind::numbered, "~", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Both records last until the end of the turn, so the variables are in place when
    // read_backup_settings asks for them and gone before the next case.
    const environment_value control{backup_control_variable, c.version_control};
    const environment_value suffix{backup_suffix_variable, c.suffix_variable};
    const read_result r = read_args(c.args, backup_options);
    // Each command line here is well formed for read_command_line; a bad CONTROL is found only in
    // the second step. A failure stops the whole test, since there would be no line to take
    // settings from.
    ASSERT_EQ(r.status, -1);
    con_use_memory_stream();
    // A second capture is needed because read_args has closed its own, and the refusal of a
    // CONTROL is written only now.
    testing::internal::CaptureStderr();
    int status = -1;
    backup_settings settings;
    try {
      settings = read_backup_settings(r.line);
    } catch (const program_end& end) {
      status = end.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    if (!c.errors.empty()) {
      EXPECT_EQ(status, 2);
      // The settings were never assigned when the call was refused, so there is nothing more to
      // compare.
      continue;
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(settings.kind, c.kind);
    EXPECT_EQ(settings.suffix, c.suffix);
  }
}

// The longest name, "    --backup[=CONTROL]", is 22 wide, so the help starts after 2 + 22 + 2 = 26
// columns and has 53 left. The first line of the dry run's help takes 52 of them, and "but" no
// longer fits. A longer option name would move every break.
TEST(command_line, the_option_block_comes_from_the_table) {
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
