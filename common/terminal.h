// terminal.h: the terminal behind the console: full-screen presentation and key decoding through ncurses,
// raw keys from a terminal without the screen, and giving the terminal back on every way out.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct console_table;

// Takes the terminal over for the screen (alternate screen, colours, keys, signal handlers). An unknown or
// unaddressable terminal prints one line naming TERM and ends the program with status 255.
void term_start_screen(console_table& con);
// Shows the model; an unchanged model writes nothing.
void term_present(const console_table& con);
// The next key text from the terminal, waiting at most timeout_ms (0: not at all); "" when none came.
std::string term_read_key(int timeout_ms);
// Rings the bell.
void term_beep();
// Gives the terminal back as it was; harmless when it was never taken.
void term_stop();
// For the fatal report's prompt: discards waiting keys, waits for one key (not echoed), discards the rest.
void term_wait_any_key();
// Decodes the first key of bytes read raw from a terminal (no screen) into its key text. `used` gets the
// bytes taken: 0 when they may be the start of a longer sequence still coming (`complete` false); an unknown
// sequence is taken whole and gives "".
std::string term_decode_key(std::string_view bytes, bool complete, size_t& used);
