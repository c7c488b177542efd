// keys.h: the byte sequences terminals send for their keys and the key texts they stand for: one table of
// sequences, the PC scan codes of each key with Shift, Ctrl or Alt, the brackets of a paste, and the decoder
// of terminal input that reads them. A sequence is always one key or none, and a paste is none: their bytes
// never act as keys of their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/key_names.h"

// How long the bytes of one key sequence may lie apart (a slow link, ssh) and still be one key. A lone
// Escape has no use in the programs, so waiting this long for the rest of a sequence costs the host nothing.
inline constexpr int64_t key_sequence_gap_ns = 750'000'000;

// The PC scan codes of one key: alone, with Shift, with Ctrl, with Alt; 0 where the PC keyboard has none.
struct pc_key {
  std::string_view name;
  int plain, shift, ctrl, alt;
};

// Which modifier a sequence carries. Two or more together have no PC scan code.
enum class key_modifier : unsigned char { none, shift, ctrl, alt, several };

// One sequence of the table: its bytes, and either the text it types (the keypad in application mode) or
// the key and modifier it stands for.
struct key_sequence {
  std::string_view bytes;
  std::string_view text;  // "" for a key of `pc_keys`
  int key;                // index into pc_keys, -1 with a text
  key_modifier modifier;
};

// The keys with scan codes. A sequence names its key by row; keys.cc finds each row by its name when it is
// compiled, so the rows may come in any order.
inline constexpr pc_key pc_keys[] = {
    {"Up", scan_up, scan_up, 141, 152},
    {"Down", scan_down, scan_down, 145, 160},
    {"Right", scan_right, scan_right, 116, 157},
    {"Left", scan_left, scan_left, 115, 155},
    {"Home", scan_home, scan_home, 119, 151},
    {"End", scan_end, scan_end, 117, 159},
    {"Page Up", scan_page_up, scan_page_up, 132, 153},
    {"Page Down", scan_page_down, scan_page_down, 118, 161},
    {"Insert", scan_insert, scan_insert, 146, 162},
    {"Delete", scan_delete, scan_delete, 147, 163},
    {"Begin", scan_begin, scan_begin, 143, 0},
    {"Shift-Tab", 0, scan_back_tab, 0, 0},
    {"F1", 59, 84, 94, 104},
    {"F2", 60, 85, 95, 105},
    {"F3", 61, 86, 96, 106},
    {"F4", 62, 87, 97, 107},
    {"F5", 63, 88, 98, 108},
    {"F6", 64, 89, 99, 109},
    {"F7", 65, 90, 100, 110},
    {"F8", 66, 91, 101, 111},
    {"F9", 67, 92, 102, 112},
    {"F10", 68, 93, 103, 113},
    {"F11", scan_f11, 135, 137, 139},
    {"F12", scan_f12, 136, 138, 140},
};
inline constexpr size_t pc_key_count = sizeof pc_keys / sizeof pc_keys[0];

// The sequences of the terminals the programs run on (xterm and terminals like it, tmux and screen, the
// Linux console, rxvt, vt100/vt220) without modifier parameters. The xterm form of a modifier (ESC [ 1 ; m X,
// ESC [ n ; m ~, ESC O m X) is read from any sequence of the table.
extern const key_sequence key_sequences[];
extern const size_t key_sequence_count;

// The key text of key `key` (an index into pc_keys) with `modifier`; "" when the PC keyboard has none.
std::string pc_key_text(int key, key_modifier modifier);

// Bracketed paste: once a program has asked for it (paste_mode_on, terminal.h), the terminal sends pasted
// text between paste_start and paste_end, so that it can be told from typed keys. A paste is dropped whole:
// pasted words are full of S, C and D.
inline constexpr std::string_view paste_start = "\x1b[200~";
inline constexpr std::string_view paste_end = "\x1b[201~";

// The decoding of the start of a buffer of terminal input.
struct key_decoding {
  std::string text;  // the key text; "" when the bytes make no key the programs know (they are dropped)
  size_t used;       // the bytes taken; 0 when they may begin a longer sequence still to come
};

// Decodes the first key of `bytes`. With `more_may_come` false (nothing more arrived in time), a started
// sequence that is not complete is taken whole and dropped. Only the byte 13 is Enter: the byte 10 (Ctrl-J,
// or the LF after the CR of a Return sent as CR LF) is no key.
key_decoding decode_key(std::string_view bytes, bool more_may_come);

// What the decoder of one stream of terminal input carries from one key to the next.
struct key_stream {
  bool in_paste = false;  // a paste has begun and its end has not come yet
};

// Decodes the first key of `bytes` from `stream`, as decode_key does, except that a paste is dropped from
// its start through its end however it is split and however slowly it comes: inside a paste the bytes are
// taken without a text, and `used` is 0 only while they may be the beginning of its end, whatever
// `more_may_come` says.
key_decoding decode_stream_key(key_stream& stream, std::string_view bytes, bool more_may_come);
