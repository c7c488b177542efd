// hullmix_test_support.h: running the editor on the memory console and reading the screen model in tests.
#pragma once
#include <string>
#include <vector>

#include "base/error.h"
#include "console/console.h"
#include "console/key_names.h"
#include "files/binfile.h"
#include "frame/program.h"
#include "hullmix/editor.h"
#include "testing/body_run.h"
#include "testing/console_memory.h"
#include "testing/test_support.h"

// How a run of the editor ended.
struct editor_run {
  bool ended = false;  // through end_program
  int status = -1;
  int error = 0;  // the raised error number, 0 when none
};

// Runs the editor with `keys` queued and `args` as its command line; a run that uses up its keys ends
// with "Input past end of file", leaving the screen as it was drawn.
inline editor_run run_editor_with(const std::string& keys, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "hullmix");
  const body_run r = run_body(run_editor, args, keys);
  return editor_run{r.status >= 0, r.status, r.error};
}

// The characters of screen row r, columns a..b.
inline std::string screen_text(int row, int first_col, int last_col) {
  std::string s;
  for (int c = first_col; c <= last_col; ++c)
    s.push_back(static_cast<char>(con_model().cells[row - 1][c - 1].ch));
  return s;
}

inline unsigned char screen_attr(int row, int col) { return con_model().cells[row - 1][col - 1].attr; }

// Key texts of the extended keys used in the tests, as strings that join with others.
inline const std::string key_up_text{key_up};
inline const std::string key_down_text{key_down};
inline const std::string key_left_text{key_left};
inline const std::string key_delete_text{key_delete};
inline const std::string key_home_text{key_home};
inline const std::string key_f1_text{key_f1};

// The bytes of a 440-byte ship list holding, for slot p, the hull list of races[p] (0: a row of `filler`).
inline std::string ship_list_bytes_for(const std::vector<int>& races, char filler = 0) {
  std::string out;
  for (int race : races) {
    if (race < 1 || race > race_count) {
      out += std::string(40, filler);
      continue;
    }
    for (int s = 0; s < hull_list_size; ++s) {
      int v = built_in_hulls[(race - 1) * hull_list_size + s];
      out.push_back(static_cast<char>(v & 0xFF));
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
  }
  return out;
}
