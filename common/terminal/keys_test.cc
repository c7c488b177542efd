// keys_test.cc: decoding of the bytes a terminal sends into key texts: every sequence is one key or none,
// never keys of its own bytes.
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_names.h"

namespace {

std::string ext(int scan) { return extended_key(scan); }

struct decode_case {
  const char* name;
  std::string bytes;
  std::string key;  // the key text of the first key; "" when the bytes are dropped
  size_t used;      // bytes it takes
};

TEST(key_decode, first_key_of_complete_bytes) {
  const decode_case cases[] = {
      {"letter", "a", "a", 1},
      {"letter before more", "ab", "a", 1},
      {"CR is Enter", "\r", "\r", 1},
      {"LF is no key", "\n", "", 1},
      {"CR LF: CR is Enter, LF comes on its own", "\r\n", "\r", 1},
      {"DEL is Backspace", "\x7f", "\b", 1},
      {"BS is Backspace", "\b", "\b", 1},
      {"code 0 is Ctrl-@", std::string(1, '\0'), ext(3), 1},
      {"8-bit character", "\xe9", "\xe9", 1},
      {"Up", "\x1b[A", ext(72), 3},
      {"Down, application mode", "\x1bOB", ext(80), 3},
      {"Right", "\x1b[C", ext(77), 3},
      {"Left", "\x1b[D", ext(75), 3},
      {"Home ESC [ H", "\x1b[H", ext(71), 3},
      {"End ESC O F", "\x1bOF", ext(79), 3},
      {"Home ESC [ 1 ~", "\x1b[1~", ext(71), 4},
      {"End ESC [ 4 ~", "\x1b[4~", ext(79), 4},
      {"Home ESC [ 7 ~", "\x1b[7~", ext(71), 4},
      {"Insert", "\x1b[2~", ext(82), 4},
      {"Delete", "\x1b[3~", ext(83), 4},
      {"Page Up", "\x1b[5~", ext(73), 4},
      {"Page Down", "\x1b[6~", ext(81), 4},
      {"F1 ESC O P", "\x1bOP", ext(59), 3},
      {"F4 ESC O S", "\x1bOS", ext(62), 3},
      {"F1 ESC [ 11 ~", "\x1b[11~", ext(59), 5},
      {"F5", "\x1b[15~", ext(63), 5},
      {"F6 after the gap at 16", "\x1b[17~", ext(64), 5},
      {"F10", "\x1b[21~", ext(68), 5},
      {"F11", "\x1b[23~", ext(133), 5},
      {"F12", "\x1b[24~", ext(134), 5},
      {"F3 of the Linux console", "\x1b[[C", ext(61), 4},
      {"Shift-F1 of the Linux console", "\x1b[25~", ext(84), 5},
      {"keypad 5 of the Linux console", "\x1b[G", ext(76), 3},
      {"Shift-Tab", "\x1b[Z", ext(15), 3},
      {"Up then a letter", "\x1b[Aq", ext(72), 3},
  };
  for (const auto& c : cases) {
    const key_decoding d = decode_key(c.bytes, false);
    EXPECT_EQ(d.text, c.key) << c.name;
    EXPECT_EQ(d.used, c.used) << c.name;
  }
}

// Shift, Ctrl and Alt give the PC keyboard's scan code of the combination, in every form terminals send;
// a combination without one is dropped whole, and none of its bytes is a letter of its own.
TEST(key_decode, modified_keys_give_the_scan_code_of_the_combination_or_nothing) {
  const decode_case cases[] = {
      {"Shift-Left is Left", "\x1b[1;2D", ext(75), 6},
      {"Alt-Left", "\x1b[1;3D", ext(155), 6},
      {"Ctrl-Left", "\x1b[1;5D", ext(115), 6},
      {"Ctrl-Right", "\x1b[1;5C", ext(116), 6},
      {"Ctrl-Up", "\x1b[1;5A", ext(141), 6},
      {"Alt-Down", "\x1b[1;3B", ext(160), 6},
      {"Ctrl-Shift-Right: no code", "\x1b[1;6C", "", 6},
      {"Ctrl-Alt-Left: no code", "\x1b[1;7D", "", 6},
      {"Meta-Up: no code", "\x1b[1;9A", "", 6},
      {"Shift-F4", "\x1b[1;2S", ext(87), 6},
      {"Ctrl-F1", "\x1b[1;5P", ext(94), 6},
      {"Alt-F10", "\x1b[21;3~", ext(113), 7},
      {"Shift-F12", "\x1b[24;2~", ext(136), 7},
      {"Shift-Delete is Delete", "\x1b[3;2~", ext(83), 6},
      {"Ctrl-Delete", "\x1b[3;5~", ext(147), 6},
      {"Ctrl-Home", "\x1b[1;5H", ext(119), 6},
      {"Ctrl-Page Down", "\x1b[6;5~", ext(118), 6},
      {"Alt-keypad 5: no code", "\x1b[1;3E", "", 6},
      {"old xterm Shift-F1", "\x1bO2P", ext(84), 4},
      {"old xterm Ctrl-Up", "\x1bO5A", ext(141), 4},
      {"rxvt Shift-Up", "\x1b[a", ext(72), 3},
      {"rxvt Ctrl-Left", "\x1bOd", ext(115), 3},
      {"rxvt Shift-Insert", "\x1b[2$", ext(82), 4},
      {"rxvt Ctrl-Page Up", "\x1b[5^", ext(132), 4},
      {"rxvt Ctrl-Shift-Delete: no code", "\x1b[3@", "", 4},
      {"Alt-Up as Escape and Up", "\x1b\x1b[A", ext(152), 4},
      {"Alt-Shift-Up as Escape and Shift-Up: no code", "\x1b\x1b[1;2A", "", 7},
  };
  for (const auto& c : cases) {
    const key_decoding d = decode_key(c.bytes, false);
    EXPECT_EQ(d.text, c.key) << c.name;
    EXPECT_EQ(d.used, c.used) << c.name;
  }
}

TEST(key_decode, the_keypad_types_what_it_shows) {
  const std::string keys = "0123456789";
  for (size_t i = 0; i < keys.size(); ++i) {
    const key_decoding d = decode_key(std::string("\x1bO") + static_cast<char>('p' + i), false);
    EXPECT_EQ(d.text, keys.substr(i, 1));
    EXPECT_EQ(d.used, 3u);
  }
  EXPECT_EQ(decode_key("\x1bOM", false).text, "\r");
  EXPECT_EQ(decode_key("\x1bOn", false).text, ".");
  EXPECT_EQ(decode_key("\x1bOk", false).text, "+");
  EXPECT_EQ(decode_key("\x1bO5x", false).text, "") << "a modified keypad digit types nothing";
}

// Escape alone, Escape with a plain key (Alt and that key), and every sequence the table does not know are
// taken whole and give no key.
TEST(key_decode, unknown_sequences_and_alt_keys_are_dropped_whole) {
  const decode_case cases[] = {
      {"lone Escape", "\x1b", "", 1},
      {"Alt-S", "\x1bS", "", 2},
      {"Alt-c",
       "\x1b"
       "c",
       "", 2},
      {"Alt-Enter", "\x1b\r", "", 2},
      {"Escape Escape", "\x1b\x1b", "", 2},
      {"unknown number", "\x1b[99~x", "", 5},
      {"unknown final byte", "\x1b[5n", "", 4},
      {"private parameters", "\x1b[?1;2c", "", 7},
      {"intermediate byte", "\x1b[1 q", "", 5},
      {"sub-parameters", "\x1b[1:2D", "", 6},
      {"letter key with a count", "\x1b[2D", "", 4},
      {"unknown SS3 key", "\x1bOz", "", 3},
      {"Linux console key beyond F5", "\x1b[[F", "", 4},
      {"broken off by a control byte", "\x1b[1\r", "", 3},
      {"broken off by another sequence", "\x1b[1\x1b[A", "", 3},
      // The next key's ESC right after a started sequence is not part of it, so that key stays whole.
      {"SS3 broken off by another sequence", "\x1bO\x1b[D", "", 2},
      {"SS3 with a modifier broken off", "\x1bO5\x1b[D", "", 3},
      {"SS3 broken off by Enter", "\x1bO\r", "", 2},
      {"Linux console form broken off", "\x1b[[\x1b[D", "", 3},
      {"Alt-Escape before a letter",
       "\x1b\x1b"
       "d",
       "", 2},
      {"Alt-Escape before a digit",
       "\x1b\x1b"
       "9",
       "", 2},
      {"Alt-Escape before Escape", "\x1b\x1b\x1b", "", 2},
      {"Alt-Escape before a sequence", "\x1b\x1b\x1b[B", "", 2},
  };
  for (const auto& c : cases) {
    const key_decoding d = decode_key(c.bytes, false);
    EXPECT_EQ(d.text, c.key) << c.name;
    EXPECT_EQ(d.used, c.used) << c.name;
  }
}

// A sequence whose bytes are still coming waits for them; once nothing more comes in time, what came is
// dropped, and none of it is typed.
TEST(key_decode, a_started_sequence_waits_then_is_dropped_whole) {
  for (const std::string bytes : {"\x1b", "\x1b[", "\x1bO", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1b[[",
                                  "\x1bO5", "\x1b\x1b", "\x1b\x1b["}) {
    const std::string shown = bytes.substr(1);
    key_decoding d = decode_key(bytes, true);
    EXPECT_EQ(d.text, "") << shown;
    EXPECT_EQ(d.used, 0u) << shown;
    d = decode_key(bytes, false);
    EXPECT_EQ(d.text, "") << shown;
    EXPECT_EQ(d.used, bytes.size()) << shown;
  }
  // What follows a broken-off sequence is the key it was: the next key in full.
  for (const std::string bytes : {"\x1bO\x1b[D", "\x1b[[\x1b[D", "\x1b\x1b\x1b[D"}) {
    const key_decoding first = decode_key(bytes, true);
    const key_decoding next = decode_key(std::string_view(bytes).substr(first.used), true);
    EXPECT_EQ(next.text, key_left) << bytes.substr(1);
    EXPECT_EQ(first.used + next.used, bytes.size()) << bytes.substr(1);
  }
  // Complete ones do not wait.
  EXPECT_EQ(decode_key("\x1b[1;5C", true).used, 6u);
  EXPECT_EQ(decode_key("\x1bOM", true).text, "\r");
}

// The keys a reader gets from `chunks` read one after another: after each read it decodes what it can, and
// after the last one it gives up a sequence that is not complete.
std::vector<std::string> keys_read(const std::vector<std::string>& chunks, key_stream& stream) {
  std::vector<std::string> keys;
  std::string pending;
  auto decode = [&](bool more_may_come) {
    while (!pending.empty()) {
      const key_decoding d = decode_stream_key(stream, pending, more_may_come);
      if (d.used == 0) return;
      if (!d.text.empty()) keys.push_back(d.text);
      pending.erase(0, d.used);
    }
  };
  for (const std::string& chunk : chunks) {
    pending += chunk;
    decode(true);
  }
  decode(false);
  return keys;
}

// A paste is dropped from its start through its end, wherever the reads split it; the keys around it stay.
TEST(key_stream, a_paste_is_no_key_wherever_it_is_split) {
  const std::string start(paste_start);
  const std::string end(paste_end);
  struct paste_case {
    const char* name;
    std::string bytes;
    std::vector<std::string> keys;
    bool in_paste_after;
  };
  const paste_case cases[] = {
      {"words between two keys", "a" + start + "add notes here" + end + "b", {"a", "b"}, false},
      {"Enter, digits and sequences pasted", start + "\r9\x1b[A\x1bOw\x7f" + end + "\r", {"\r"}, false},
      {"a start inside the paste", start + "s" + start + "d" + end + "c", {"c"}, false},
      {"what may begin its end", start + "\x1b[20d\x1b[2\x1b" + end + "x", {"x"}, false},
      {"two pastes", start + "s" + end + "1" + start + "d" + end + "2", {"1", "2"}, false},
      {"an end alone is an unknown sequence", end + "x", {"x"}, false},
      {"a paste whose end never comes", "x" + start + "sd\x1b[201", {"x"}, true},
  };
  for (const paste_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> readings;
    for (size_t at = 0; at <= c.bytes.size(); ++at)
      readings.push_back({c.bytes.substr(0, at), c.bytes.substr(at)});
    std::vector<std::string> bytewise;
    for (char b : c.bytes) bytewise.emplace_back(1, b);
    readings.push_back(bytewise);
    for (const auto& chunks : readings) {
      SCOPED_TRACE(chunks.size() == 2 ? "split at " + std::to_string(chunks[0].size()) : "byte by byte");
      key_stream stream;
      EXPECT_EQ(keys_read(chunks, stream), c.keys);
      EXPECT_EQ(stream.in_paste, c.in_paste_after);
    }
  }
}

// Inside a paste nothing is given up for want of more bytes: a tail that may begin its end waits for them.
TEST(key_stream, the_paste_waits_for_its_end_however_long_it_takes) {
  key_stream stream{true};
  for (const std::string tail : {"\x1b", "\x1b[", "\x1b[2", "\x1b[20", "\x1b[201"}) {
    EXPECT_EQ(decode_stream_key(stream, tail, false).used, 0u) << tail.substr(1);
    const key_decoding d = decode_stream_key(stream, "ab" + tail, false);
    EXPECT_EQ(d.used, 2u) << tail.substr(1);
    EXPECT_EQ(d.text, "");
  }
  EXPECT_TRUE(stream.in_paste);
}

TEST(key_decode, nothing_to_decode) {
  const key_decoding d = decode_key("", false);
  EXPECT_EQ(d.text, "");
  EXPECT_EQ(d.used, 0u);
}

// The table and the names of the key texts agree on the keys the programs use.
TEST(key_table, named_keys_come_from_their_sequences) {
  EXPECT_EQ(decode_key("\x1b[A", false).text, key_up);
  EXPECT_EQ(decode_key("\x1b[B", false).text, key_down);
  EXPECT_EQ(decode_key("\x1b[D", false).text, key_left);
  EXPECT_EQ(decode_key("\x1b[3~", false).text, key_delete);
  EXPECT_EQ(decode_key("\r", false).text, key_enter);
  EXPECT_EQ(decode_key("\x7f", false).text, key_backspace);
  for (size_t i = 0; i < key_sequence_count; ++i) {
    const key_sequence& s = key_sequences[i];
    const key_decoding d = decode_key(s.bytes, false);
    EXPECT_EQ(d.used, s.bytes.size()) << i;
    EXPECT_FALSE(d.text.empty()) << "sequence " << i << " gives no key";
  }
}

}  // namespace
