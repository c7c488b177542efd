// presenter.h: the full-screen presenter: shows the 80 x 25 console through curses on terminals of any size
// a program can use, and delivers the terminal's keys. Only a full-screen program links it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "console/console.h"

// How a program's screen fits a terminal of fewer than 80 x 25 cells.
struct screen_fit {
  std::string_view program;  // named in the notice that stands on a terminal too small
  int min_cols;              // all text of every screen lies in these columns
  int min_rows;              // the rows left when every spare row is left out
  const int* spare_rows;     // model rows that hold no text on any screen, in the order they are left out
  size_t spare_row_count;
};

// The line on standard error of a terminal the screen cannot use, after "program: ": the head, then
// screen_refusal_no_term, or "TERM=" and the type and why ("... TERM=dumb cannot place the cursor"); the
// program then ends with status 255.
inline constexpr std::string_view screen_refusal_head = "cannot start the screen: ";
inline constexpr std::string_view screen_refusal_no_term = "TERM is not set";

// The console device of a full-screen program: the screen through curses when standard output is a
// terminal, the stream form otherwise; keys from standard input either way.
const con_device& screen_device(const screen_fit& fit);

// Where model row `row` (1..25) stands on a terminal of `term_rows` rows under `fit` (1-based), or 0 when
// it is left out; on a terminal of 25 rows or more every row keeps its place.
int screen_row_on_terminal(const screen_fit& fit, int term_rows, int row);
// The notice that stands instead of the screen on a terminal smaller than the fit allows: the program,
// too_small_needs, the least size as "C x R", too_small_this_one and the terminal's size the same way.
inline constexpr std::string_view too_small_needs = " needs a terminal of at least ";
inline constexpr std::string_view too_small_this_one = "; this one is ";
std::string too_small_notice(const screen_fit& fit, int cols, int rows);
