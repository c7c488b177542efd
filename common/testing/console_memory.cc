// console_memory.cc: the memory console device of the tests.
#include "testing/console_memory.h"

#include <algorithm>

#include "base/error.h"
#include "console/console.h"

namespace {

struct memory_record {
  std::string output;
  std::string keys;
  std::string pause_key;
  int last_pause_ticks = -1;
  int screen_bells = 0;
  std::string pause_screen;  // the screen's text as the last pause began
  bool last_changed = false;
};

memory_record memory;

void write_to_memory(std::string_view bytes) { memory.output.append(bytes); }

void show_in_memory(const con_picture& picture) { memory.last_changed = picture.changed; }

// Key texts one after another: one character, or 0 and the scan code; a lone 0 at the end is the key of two
// zeros.
std::string next_memory_key() {
  if (memory.keys.empty()) raise_error(err_input_past_end);
  const size_t length = memory.keys[0] == '\0' ? 2 : 1;
  std::string key = memory.keys.substr(0, length);
  memory.keys.erase(0, std::min(length, memory.keys.size()));
  key.resize(length, '\0');
  return key;
}

void pause_recorded(int ticks) {
  memory.last_pause_ticks = ticks;
  memory.pause_screen.clear();
  for (int r = 0; r < con_rows; ++r) {
    for (const con_cell& cell : con_model().cells[r])
      memory.pause_screen.push_back(static_cast<char>(cell.ch));
    memory.pause_screen.push_back('\n');
  }
  memory.keys += memory.pause_key;
  memory.pause_key.clear();
}

bool take_memory_screen() { return true; }

bool memory_key_is_waiting() { return !memory.keys.empty(); }

void ring_screen_bell() { ++memory.screen_bells; }

// As a full-screen program's device on a terminal: the screen from the first screen operation on, the stream
// form before it and after the screen is given back (the fatal report).
constexpr con_device memory_screen_device = {
    write_to_memory,       take_memory_screen, show_in_memory, ring_screen_bell,
    next_memory_key,       pause_recorded,     nullptr,        nullptr,
    memory_key_is_waiting,
};
// As the device of a program that only writes lines, or of one whose output is redirected: the stream form.
constexpr con_device memory_stream_device = {
    write_to_memory, nullptr, show_in_memory,        nullptr, next_memory_key, pause_recorded,
    nullptr,         nullptr, memory_key_is_waiting,
};

void start(std::string keys, const con_device& device) {
  memory = memory_record{};
  memory.keys = std::move(keys);
  con_attach(device);
}

}  // namespace

void con_use_memory(std::string keys) { start(std::move(keys), memory_screen_device); }
void con_use_memory_stream(std::string keys) { start(std::move(keys), memory_stream_device); }

const con_device& memory_console() { return memory_screen_device; }

void memory_add_keys(const std::string& keys) { memory.keys += keys; }
void memory_key_in_pause(const std::string& key) { memory.pause_key = key; }

std::string memory_output() {
  con_flush();
  return memory.output;
}

int memory_bells() {
  int n = memory.screen_bells;
  for (char c : memory.output) n += c == '\a' ? 1 : 0;
  return n;
}

int memory_last_pause_ticks() { return memory.last_pause_ticks; }
std::string memory_screen_at_last_pause() { return memory.pause_screen; }
bool memory_last_show_changed() { return memory.last_changed; }

const con_cell& memory_cell(int row, int col) { return con_model().cells[row - 1][col - 1]; }
int memory_cursor_row() { return con_model().row; }
int memory_cursor_col() { return con_model().col; }
