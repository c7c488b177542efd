// command_line.h: what the programs take on their command line: their own options, --help, --version, "--"
// that ends the options, and the operands. The usage text's option block is written from the same table
// the command line is read by, so that the two cannot drift apart.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/backup.h"

// Whether an option takes a value: none; one, as "--name VALUE", "--name=VALUE" or "-x VALUE"; or one
// that may only follow an "=" ("--name[=VALUE]").
enum class option_value : unsigned char { none, required, optional };

// One option of a program besides --help, --version and "--".
struct option_row {
  int id;                       // what the program knows the option by
  std::string_view short_name;  // "-n", or "" when the option has none
  std::string_view long_name;   // "--dry-run"
  option_value value;
  std::string_view value_name;  // "FILE" in the option block, "" without a value
  std::string_view help;        // its text in the option block, broken into lines there
};

// The dry run that picmove and opslabel take: the real run without its writes.
inline constexpr int dry_run_option = 1;
inline constexpr option_row dry_run_option_row = {
    dry_run_option,
    "-n",
    "--dry-run",
    option_value::none,
    "",
    "read what a real run reads and print the same lines, but write nothing; a summary follows on "
    "standard error",
};

// The check that picmove and opslabel take: is the game directory already as a real run would leave it?
inline constexpr int check_option = 2;
inline constexpr option_row check_option_row = {
    check_option,
    "",
    "--check",
    option_value::none,
    "",
    "read what a real run reads and write nothing; print one line for each thing a real run would "
    "change; exit status 0 when there is none, 1 when there is",
};
// The ids of a program's own options start here, clear of the shared rows'.
inline constexpr int first_own_option = 10;

// The backups that all three programs make on request, with cp(1)'s options and their meanings: -b or
// --backup[=CONTROL] asks for them, -S or --suffix=SUFFIX names a simple backup's suffix and asks for them
// too. Their ids stand apart from those a program gives its own options.
inline constexpr int backup_option = 101;
inline constexpr int backup_suffix_option = 102;
inline constexpr option_row backup_option_row = {
    backup_option,
    "-b",
    "--backup",
    option_value::optional,
    "CONTROL",
    "back up each file the run rewrites, just before the first write to it; CONTROL is none (off), "
    "numbered (t), existing (nil) or simple (never), and without it $VERSION_CONTROL, else existing",
};
inline constexpr option_row backup_suffix_option_row = {
    backup_suffix_option,
    "-S",
    "--suffix",
    option_value::required,
    "SUFFIX",
    "the suffix of a simple backup (default: $SIMPLE_BACKUP_SUFFIX, else ~); asks for backups as -b does",
};
// -v or --verbose names each backup made on standard error, as cp -v does.
inline constexpr int verbose_option = 103;
inline constexpr option_row verbose_option_row = {
    verbose_option,     "-v", "--verbose",
    option_value::none, "",   "name each backup made, on standard error: backup: 'NAME' -> 'NAME.~1~'",
};
// The line of a backup made, after "program: ": the head, the file's path quoted, the arrow and the
// backup's path quoted: "backup: 'TALVOR.HST' -> 'TALVOR.HST.~3~'".
inline constexpr std::string_view verbose_backup_head = "backup: ";
inline constexpr std::string_view verbose_backup_arrow = " -> ";
inline constexpr char verbose_backup_quote = '\'';
// Where a backup option without CONTROL and without -S finds its choices.
inline constexpr const char* backup_control_variable = "VERSION_CONTROL";
inline constexpr const char* backup_suffix_variable = "SIMPLE_BACKUP_SUFFIX";
// The refusal of a CONTROL, after "program: ": the head, the word, backup_control_for, what it was given
// for (the option or the variable) and backup_control_end; then, on lines of their own, backup_control_valid
// and for each kind backup_control_item with its names quoted and separated by ", ":
// "invalid argument 'x' for 'backup type'", "Valid arguments are:", "  - 'none', 'off'", ...
inline constexpr std::string_view backup_control_invalid = "invalid argument '";
inline constexpr std::string_view backup_control_ambiguous = "ambiguous argument '";
inline constexpr std::string_view backup_control_for = "' for '";
inline constexpr std::string_view backup_control_of_option = "backup type";
inline constexpr std::string_view backup_control_of_variable = "$VERSION_CONTROL";
inline constexpr std::string_view backup_control_end = "'";
inline constexpr std::string_view backup_control_valid = "Valid arguments are:";
inline constexpr std::string_view backup_control_item = "  - ";

// The columns every line of a --help text fits in, so that none wraps on an 80-column terminal.
inline constexpr size_t usage_width = 79;

// What a program takes on its command line, and the parts of its --help text.
struct program_options {
  std::string_view name;      // as --help and --version name the program
  std::string_view synopsis;  // after "Usage: NAME "
  std::string_view about;     // the text between the usage line and the option block
  const option_row* rows;     // the program's own options, in the order of the option block
  size_t row_count;
  std::string_view more;  // the text after the option block
  int most_operands;      // -1 for any number
};

// An option as given on the command line.
struct given_option {
  int id;
  std::string value;  // "" when none was given
  bool has_value;
};

// What the command line asked for.
struct command_line {
  std::vector<given_option> options;  // in the order given
  std::vector<std::string> operands;  // as typed
};

// Reads the command line by `options`. --help and --version answer on standard output and end the
// program with status 0; an unknown option, a missing or unwanted value or too many operands is explained
// on standard error and ends it with status 2; both before any file is touched.
command_line read_command_line(int argc, char** argv, const program_options& options);
// Whether option `id` was given.
bool option_given(const command_line& line, int id);
// The last time option `id` was given, or null when it was not.
const given_option* last_given(const command_line& line, int id);
// Refuses, as refuse_command_line does, a command line that gives both option `first` and option `second`.
void refuse_together(const program_options& options, const command_line& line, int first, int second);
// Refuses option `mode` (one that writes nothing, such as --check) given with -b, --backup or -S: a backup
// asked for with it is a mistake, not a wish to fulfil.
void refuse_backup_with(const program_options& options, const command_line& line, int mode);
// The --help text: the usage line, the about text, the option block and the rest.
std::string usage_text(const program_options& options);
// Explains `why` on standard error with the pointer to --help, and ends the program with status 2.
[[noreturn]] void refuse_command_line(std::string_view why);

// The backups `line` asks for by the backup rows: none unless -b, --backup or -S is given; the last CONTROL
// given, else $VERSION_CONTROL, else existing; the last SUFFIX, else $SIMPLE_BACKUP_SUFFIX, else ~; named on
// standard error when -v is given (name_backup_made, frame/program.h). A CONTROL that names no kind, or the
// start of several, is refused as refuse_command_line refuses (status 2).
backup_settings read_backup_settings(const command_line& line);

// The operands joined by single blanks, as typed: the game directory of a name with blanks in it.
std::string joined_operands(const command_line& line);
