// terminal.cc: placeholder until the full-screen presenter lands.
#include "terminal.h"

#include "console.h"

void term_start_screen(console_table&) {}
void term_present(const console_table&) {}
std::string term_read_key(int) { return {}; }
void term_beep() {}
void term_stop() {}
void term_wait_any_key() {}
