// console_memory.cc: the memory console device of the tests.
#include "console_memory.h"

#include <algorithm>

#include "error.h"

namespace {

struct memory_record {
  std::string output;
  std::string keys;
  std::string pause_key;
  int last_pause_ticks = -1;
  bool last_changed = false;
};

memory_record memory;

void write(std::string_view bytes) { memory.output.append(bytes); }

void show(const con_picture& picture) { memory.last_changed = picture.changed; }

// Key texts one after another: one character, or 0 and the scan code; a lone 0 at the end is the key of two
// zeros.
std::string next_key() {
  if (memory.keys.empty()) raise_error(err_input_past_end);
  const size_t length = memory.keys[0] == '\0' ? 2 : 1;
  std::string key = memory.keys.substr(0, length);
  memory.keys.erase(0, std::min(length, memory.keys.size()));
  key.resize(length, '\0');
  return key;
}

void pause_recorded(int ticks) {
  memory.last_pause_ticks = ticks;
  memory.keys += memory.pause_key;
  memory.pause_key.clear();
}

constexpr con_device memory_device = {
    write, nullptr, show, nullptr, next_key, pause_recorded, nullptr, nullptr, true,
};

}  // namespace

void con_use_memory(std::string keys) {
  memory = memory_record{};
  memory.keys = std::move(keys);
  con_attach(memory_device);
}

const con_device& memory_console() { return memory_device; }

void memory_add_keys(const std::string& keys) { memory.keys += keys; }
void memory_key_in_pause(const std::string& key) { memory.pause_key = key; }

std::string memory_output() { return memory.output; }

int memory_bells() {
  int n = 0;
  for (char c : memory.output) n += c == '\a' ? 1 : 0;
  return n;
}

int memory_last_pause_ticks() { return memory.last_pause_ticks; }
bool memory_last_show_changed() { return memory.last_changed; }

const con_cell& memory_cell(int row, int col) { return con_model().cells[row - 1][col - 1]; }
int memory_cursor_row() { return con_model().row; }
int memory_cursor_col() { return con_model().col; }
