// console_memory.h: the memory console of the tests: the console model kept for inspection, the stream form
// collected as bytes, keys queued in advance, and the pauses recorded instead of waited.
#pragma once
#include <string>

#include "console/console.h"

// Starts the console afresh on the memory screen device with `keys` (key texts one after another) to come; a
// poll after the last raises "Input past end of file". The model takes the screen at the first screen
// operation, as on a terminal; the stream form is what is written before it and after the screen is given
// back.
void con_use_memory(std::string keys = {});
// As con_use_memory, on the memory stream device: output in the stream form only, as when redirected.
void con_use_memory_stream(std::string keys = {});
// The memory screen device itself, for a frame that attaches its device (run_program); con_use_memory
// readies it.
const con_device& memory_console();
// More keys to come after those queued.
void memory_add_keys(const std::string& keys);
// A key pressed during the next pause: it ends the pause and is polled after the keys queued before it.
void memory_key_in_pause(const std::string& key);

// The bytes the stream form wrote since con_use_memory, what is pending included.
std::string memory_output();
// Times the bell rang, on the screen or in the stream form.
int memory_bells();
// The timer of the most recent pause in ticks (0: no timer), -1 before any.
int memory_last_pause_ticks();
// The text of the 25 rows as the most recent pause began, a line each: what stood during it.
std::string memory_screen_at_last_pause();
// Whether the console marked a change since the device was last shown it, as of the latest show.
bool memory_last_show_changed();

// The cell at row r, column c (1-based) and the raw cursor (column 81: a wrap is pending).
const con_cell& memory_cell(int row, int col);
int memory_cursor_row();
int memory_cursor_col();
