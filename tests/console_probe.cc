// console_probe: a small test-only program that drives the console the way the editor does, so the
// terminal side can be checked end to end: coloured rows, a key loop that shows each polled key text's
// codes on row 10, a pause that a key ends, the normal end and the fatal report.
//
// Keys: "p" pauses 3 seconds and then shows "pause done"; "b" rings the bell; "q" ends normally; "f" fails
// with error 76.
// Every other key is only shown. With the argument "history" row 12 also lists the last keys (for keys
// that arrive faster than they can be watched). With standard output redirected the same lines go out in
// the stream form. With the argument "lines" it behaves like a program that only writes lines: a few lines,
// then one line per key, "q" ending; the screen is never set up.
#include <string>

#include "base/error.h"
#include "console/console.h"
#include "frame/program.h"
#include "process/way_out.h"
#include "screen/presenter.h"

namespace {

constexpr int key_row = 10;
constexpr int history_row = 12;
constexpr int status_row = 14;
constexpr int field_width = 40;

struct probe_row {
  int row;
  int fg;
  int bg;
  const char* text;
};

// A bright foreground, a blinking one, a background beyond 7, and the PC order of blue, red, cyan, brown.
constexpr probe_row rows[] = {
    {3, 14, 1, "yellow on blue"},
    {4, 20, 0, "blinking red on black"},
    {5, 15, 12, "white on background 12"},
    {6, 0, 7, "black on light grey"},
    {7, 3, 6, "cyan on brown"},
    {8, 7, 0, "light grey on black"},
};

void write_field(int row, const std::string& text) {
  con_set_color(7, 1);
  con_locate(row, 1);
  std::string padded = text;
  if (padded.size() < field_width) padded.append(field_width - padded.size(), ' ');
  // The line end keeps redirected output one line per field; on the screen it only moves the cursor.
  con_write_line(padded);
}

std::string codes_of(const std::string& key) {
  std::string s;
  for (unsigned char c : key) s += " " + std::to_string(c);
  return s;
}

void lines_body() {
  con_write_line("line one");
  con_write_number(7, num_form::int16, true);
  con_write_line("line three");
  for (;;) {
    const std::string key = con_poll_key();
    if (key.empty()) continue;
    con_write_line("key" + codes_of(key));
    if (key == "q") end_program();
  }
}

void probe_body(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lines") lines_body();
  const bool show_history = mode == "history";
  con_set_color(7, 1);
  con_clear();
  con_locate(1, 1);
  con_write("console probe");
  for (const auto& r : rows) {
    con_set_color(r.fg, r.bg);
    con_locate(r.row, 1);
    con_write(r.text);
  }
  write_field(key_row, "key");
  con_set_color(7, 1);
  con_locate(25, 1);
  con_write("ready");

  std::string history;
  for (;;) {
    const std::string key = con_poll_key();
    if (key.empty()) continue;
    const std::string codes = codes_of(key);
    write_field(key_row, "key" + codes);
    if (show_history) {
      history += codes.substr(1) + ",";
      if (history.size() > field_width - 5) history.erase(0, history.size() - (field_width - 5));
      write_field(history_row, "keys " + history);
    }
    if (key == "p") {
      write_field(status_row, "pausing");
      con_pause(3);
      write_field(status_row, "pause done");
    } else if (key == "b") {
      con_beep();
    } else if (key == "q") {
      con_set_color(7, 0);
      con_clear();
      end_program();
    } else if (key == "f") {
      raise_error(err_path_not_found);
    }
  }
}

}  // namespace

// The probe leaves out no model rows: a smaller terminal shows its top left corner.
constexpr screen_fit probe_fit = {"console_probe", 1, 1, nullptr, 0};

int main(int argc, char** argv) {
  return run_program("PROBE", argc, argv, probe_body, screen_device(probe_fit));
}
