// command_line.cc: reading the command line by a program's option table, and the usage text from the same
// table.
#include "frame/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "base/error.h"
#include "base/quote.h"
#include "frame/fatal.h"
#include "frame/version.h"
#include "process/way_out.h"
#include "terminal/terminal.h"

namespace {

// The options every program takes, after its own in the option block.
enum : int { help_option = -1, version_option = -2, end_option = -3 };
// Only usage_text prints these rows. read_command_line compares "--", "--help" and "--version" by
// itself, so a row added here would show in the help text yet still be refused as an unknown
// option.
constexpr option_row frame_rows[] = {
    {help_option, "", "--help", option_value::none, "", "print this help and end"},
    {version_option, "", "--version", option_value::none, "", "print the version and end"},
    {end_option, "", "--", option_value::none, "",
     "end of options: what follows is the game directory, even when it starts with '-'"},
};

// Adds a newline only when a non-empty text lacks one, so its callers need not agree on how their
// texts end. It relies on end_program never coming back, as refuse_command_line does.
[[noreturn]] void answer(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  term_write_out(out);
  end_program(0);
}

std::string version_text(const program_options& options) {
  std::string text(options.name);
  text += " (";
  text += hosttools_package;
  text += ") ";
  text += hosttools_version;
  text += '\n';
  text += hosttools_licence;
  return text;
}

// The row that `arg` names, and the value it carries after "=" (for a long option) or after the letter
// (for a short one); null when none does.
const option_row* row_named(const program_options& options, std::string_view arg, std::string& value,
                            bool& has_value) {
  // Cleared first, because the caller tells "--backup" from "--backup=" by this flag alone;
  // `value` is left untouched unless a value is attached.
  has_value = false;
  for (size_t i = 0; i < options.row_count; ++i) {
    const option_row& row = options.rows[i];
    // The first two characters are compared, so a short name has to be a dash and one letter.
    if (!row.short_name.empty() && arg.substr(0, 2) == row.short_name) {
      if (arg.size() == 2) return &row;
      // Only a required value may stick to its letter: "-s3=4" gives "3=4". With "-nx" or "-bt"
      // the row does not match and the search goes on, so letters cannot be bundled and such an
      // argument ends up as unknown.
      if (row.value == option_value::required) {
        value = std::string(arg.substr(2));
        has_value = true;
        return &row;
      }
      continue;
    }
    if (arg == row.long_name) return &row;
    // The size test comes first so that the index of the "=" lies inside `arg`. For "--set=5=6"
    // the name has 5 characters, arg[5] is the "=" and the value is "5=6", later signs included.
    // The name must be whole: "--dry" does not match "--dry-run".
    if (arg.size() > row.long_name.size() && arg.substr(0, row.long_name.size()) == row.long_name &&
        arg[row.long_name.size()] == '=') {
      value = std::string(arg.substr(row.long_name.size() + 1));
      has_value = true;
      return &row;
    }
  }
  return nullptr;
}

// The names of an option as its row of the option block shows them: "-n, --dry-run", "-S, --suffix SUFFIX",
// "    --backup[=CONTROL]".
std::string option_names(const option_row& row) {
  // The four blanks are as wide as "-n, ", which keeps the long names in one column.
  std::string names = row.short_name.empty() ? std::string("    ") : std::string(row.short_name) + ", ";
  names += row.long_name;
  if (row.value == option_value::required) names += " " + std::string(row.value_name);
  if (row.value == option_value::optional) names += "[=" + std::string(row.value_name) + "]";
  return names;
}

// One row of the option block: "  -n, --dry-run  help", the help broken at blanks into lines that end by
// column usage_width, each further one under the first.
void append_row(std::string& out, const option_row& row, size_t name_width) {
  const std::string names = option_names(row);
  const size_t help_col = 2 + name_width + 2;
  // The comparison comes before the subtraction because size_t would wrap below zero. With names
  // up to 22 wide the help starts after 26 columns and has 79 - 26 = 53; very long names still
  // leave it 20, and then lines may pass usage_width.
  const size_t room = usage_width > help_col + 20 ? usage_width - help_col : 20;
  // `name_width` must be no less than the size of any name printed, or this count wraps to a huge
  // one; usage_text passes the maximum over both tables.
  out += "  " + names + std::string(name_width - names.size() + 2, ' ');
  std::string_view help = row.help;
  for (;;) {
    size_t cut = help.size();
    if (cut > room) {
      // The search includes position `room` itself, so a line may fill the room exactly when a
      // blank follows it. A word longer than the room has no blank to break at and is cut hard.
      cut = help.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = room;
    }
    out += help.substr(0, cut);
    out += '\n';
    help.remove_prefix(cut);
    while (!help.empty() && help.front() == ' ') help.remove_prefix(1);
    // Tested before the indent is written, so that no line of mere blanks follows the last piece.
    if (help.empty()) break;
    out += std::string(help_col, ' ');
  }
}

// The kind `word` names: a name of backup_kind_names as it is, else the one kind whose names start with it.
// False when it names none, and then `ambiguous` when it starts names of several kinds.
bool backup_kind_named(std::string_view word, backup_kind& kind, bool& ambiguous) {
  ambiguous = false;
  // Whole names are tried before starts, so a full name can never be called ambiguous because a
  // longer one begins with it.
  for (const backup_kind_name& entry : backup_kind_names) {
    if (entry.name != word) continue;
    kind = entry.kind;
    return true;
  }
  bool found = false;
  for (const backup_kind_name& entry : backup_kind_names) {
    if (entry.name.substr(0, word.size()) != word) continue;
    // Two fitting names of the same kind are no conflict. "n" starts names of several kinds and is
    // ambiguous, while "nu" fits only "numbered". An empty word would start every name, so the
    // caller must not pass one.
    if (found && entry.kind != kind) {
      ambiguous = true;
      return false;
    }
    kind = entry.kind;
    found = true;
  }
  return found;
}

[[noreturn]] void refuse_backup_control(std::string_view word, bool ambiguous, std::string_view given_for) {
  std::string why(ambiguous ? backup_control_ambiguous : backup_control_invalid);
  why += printable_word(word);
  why += backup_control_for;
  why += given_for;
  why += backup_control_end;
  why += '\n';
  why += backup_control_valid;
  for (size_t i = 0; i < std::size(backup_kind_names); ++i) {
    // A new line begins where the kind differs from the entry before, so the names of one kind
    // must stand next to each other in backup_kind_names to share a line.
    const bool new_kind = i == 0 || backup_kind_names[i - 1].kind != backup_kind_names[i].kind;
    why += new_kind ? "\n" + std::string(backup_control_item) : std::string(", ");
    why += "'" + std::string(backup_kind_names[i].name) + "'";
  }
  refuse_command_line(why);
}

}  // namespace

std::string usage_text(const program_options& options) {
  // The width is taken over the program's rows and the frame's together, so that both parts of the
  // block line up.
  size_t width = 0;
  for (size_t i = 0; i < options.row_count; ++i)
    width = std::max(width, option_names(options.rows[i]).size());
  for (const option_row& row : frame_rows) width = std::max(width, option_names(row).size());
  std::string out = "Usage: " + std::string(options.name) + " " + std::string(options.synopsis) + "\n";
  out += options.about;
  // The about text has to end in its own newline for this one to leave a blank line above the
  // heading.
  out += "\nOptions:\n";
  for (size_t i = 0; i < options.row_count; ++i) append_row(out, options.rows[i], width);
  for (const option_row& row : frame_rows) append_row(out, row, width);
  if (!options.more.empty()) {
    out += "\n";
    out += options.more;
  }
  return out;
}

void refuse_command_line(std::string_view why) {
  write_note_line(std::string(why) + "\nTry '" + std::string(program_name()) + " --help'.");
  end_program(2);
}

// Arguments are handled strictly from left to right, and the first one that answers or refuses
// ends the program. "--help extra -x" therefore prints the help, while "-x --help" is refused for
// the "-x".
command_line read_command_line(int argc, char** argv, const program_options& options) {
  command_line line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The size test makes an empty argument and a lone "-" operands, and it guards the look at
    // arg[0].
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      line.operands.emplace_back(arg);
      continue;
    }
    // Only the first "--" is swallowed; after it even "--help" or another "--" is an operand.
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg == "--help") answer(usage_text(options));
    if (arg == "--version") answer(version_text(options));
    given_option given{0, {}, false};
    const option_row* row = row_named(options, arg, given.value, given.has_value);
    if (row == nullptr) refuse_command_line("unknown option '" + printable_word(arg) + "'");
    const std::string shown = std::string(row->long_name);
    // Only the "=" form gets here, as in "--dry-run=yes", because row_named matches no letter with
    // text attached for such a row.
    if (row->value == option_value::none && given.has_value)
      refuse_command_line("option '" + shown + "' takes no value");
    if (row->value == option_value::required && !given.has_value) {
      if (i + 1 >= argc) refuse_command_line("option '" + shown + "' needs a value");
      // The next argument is taken whatever it looks like, so "--set --help" sets the value
      // "--help". An optional value is not fetched this way: in "--backup numbered" the second
      // word is an operand.
      given.value = argv[++i];
      given.has_value = true;
    }
    given.id = row->id;
    line.options.push_back(std::move(given));
  }
  // Counted after the whole line is read, so a bad option or a later --help comes before this
  // refusal.
  if (options.most_operands >= 0 && static_cast<int>(line.operands.size()) > options.most_operands)
    refuse_command_line("too many arguments");
  return line;
}

bool option_given(const command_line& line, int id) {
  for (const given_option& given : line.options)
    if (given.id == id) return true;
  return false;
}

// The pointer leads into `line.options`, so it holds only while that vector lives and is not
// changed.
const given_option* last_given(const command_line& line, int id) {
  const given_option* found = nullptr;
  for (const given_option& given : line.options)
    if (given.id == id) found = &given;
  return found;
}

void refuse_together(const program_options& options, const command_line& line, int first, int second) {
  if (!option_given(line, first) || !option_given(line, second)) return;
  std::string names[2];
  // The message shows long names even when the letters were typed. An id without a row in this
  // table would leave its name empty.
  for (size_t i = 0; i < options.row_count; ++i) {
    if (options.rows[i].id == first) names[0] = std::string(options.rows[i].long_name);
    if (options.rows[i].id == second) names[1] = std::string(options.rows[i].long_name);
  }
  refuse_command_line("options '" + names[0] + "' and '" + names[1] + "' cannot be given together");
}

void refuse_backup_with(const program_options& options, const command_line& line, int mode) {
  refuse_together(options, line, mode, backup_option);
  refuse_together(options, line, mode, backup_suffix_option);
}

backup_settings read_backup_settings(const command_line& line) {
  bool asked = false;
  const given_option* control = nullptr;
  const given_option* suffix = nullptr;
  for (const given_option& given : line.options) {
    if (given.id == backup_option) {
      asked = true;
      // A later plain -b keeps an earlier CONTROL: "--backup=t -b" stays numbered. A later
      // "--backup=" does replace it, and its empty value then leads to the variable.
      if (given.has_value) control = &given;
    } else if (given.id == backup_suffix_option) {
      asked = true;
      suffix = &given;
    }
  }
  backup_settings settings;
  settings.verbose = option_given(line, verbose_option);
  // Without -b, --backup or -S the environment is not looked at, so $VERSION_CONTROL alone never
  // turns backups on.
  if (!asked) return settings;
  // An empty CONTROL is none given, as an empty variable is none set.
  std::string_view word;
  std::string_view given_for = backup_control_of_option;
  if (control != nullptr && !control->value.empty()) {
    word = control->value;
  } else if (const char* chosen = std::getenv(backup_control_variable); chosen != nullptr) {
    word = chosen;
    given_for = backup_control_of_variable;
  }
  // Set beforehand for the case of an empty word, which skips the lookup below.
  settings.kind = backup_kind::existing;
  bool ambiguous = false;
  // The variable's word is checked only when it is the one chosen: with "--backup=t" a meaningless
  // $VERSION_CONTROL goes unnoticed.
  if (!word.empty() && !backup_kind_named(word, settings.kind, ambiguous))
    refuse_backup_control(word, ambiguous, given_for);
  const char* suffix_chosen = std::getenv(backup_suffix_variable);
  // An empty suffix from -S still wins over the variable, unlike an empty CONTROL.
  settings.suffix = usable_backup_suffix(suffix != nullptr          ? std::string_view(suffix->value)
                                         : suffix_chosen != nullptr ? std::string_view(suffix_chosen)
                                                                    : std::string_view());
  return settings;
}

// Blanks between unquoted words are already lost to the shell: "My  Game" arrives as two operands
// and comes back with one blank. No operands give an empty string.
std::string joined_operands(const command_line& line) {
  std::string out;
  for (size_t i = 0; i < line.operands.size(); ++i) {
    if (i > 0) out += ' ';
    out += line.operands[i];
  }
  return out;
}
