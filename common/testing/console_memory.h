// console_memory.h: the memory console of the tests: the console model kept for inspection, the stream form
// collected as bytes, keys queued in advance, and the pauses recorded instead of waited.
#pragma once
#include <string>

#include "console.h"

// Starts the console afresh on the memory device with `keys` (key texts one after another) to come; a poll
// after the last raises "Input past end of file".
void con_use_memory(std::string keys = {});
// The memory device itself, for a frame that attaches its device (run_program); con_use_memory readies it.
const con_device& memory_console();
// More keys to come after those queued.
void memory_add_keys(const std::string& keys);
// A key pressed during the next pause: it ends the pause and is polled after the keys queued before it.
void memory_key_in_pause(const std::string& key);

// The bytes the stream form wrote since con_use_memory.
std::string memory_output();
// Times the bell rang.
int memory_bells();
// The timer of the most recent pause in ticks (0: no timer), -1 before any.
int memory_last_pause_ticks();
// Whether the console marked a change since the device was last shown it, as of the latest show.
bool memory_last_show_changed();

// The cell at row r, column c (1-based) and the raw cursor (column 81: a wrap is pending).
const con_cell& memory_cell(int row, int col);
int memory_cursor_row();
int memory_cursor_col();
