// terminal_test.cc: decoding of the raw bytes a terminal sends into key texts, as used when keys are read
// from a terminal without the screen.
#include "terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds an extended key's text, a 0 byte and then the scan code: ext(72) is the bytes 0 and 72.
// The count-and-character constructor is needed because a string made from the literal "\0" would
// end at that 0 and be empty.
std::string ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

struct decode_case {
  const char* name;
  std::string bytes;
  std::string key;  // the key text of the first key
  // Counts the first key only: "ab" uses 1 and ESC [ A q uses 3, leaving the q. An unknown
  // sequence has an empty key but a count above 0, so ESC [ 99 ~ x uses 5 and the x is still there
  // to decode.
  size_t used;      // bytes it takes
};

TEST(TerminalDecode, FirstKeyOfCompleteBytes) {
  const decode_case cases[] = {
      {"letter", "a", "a", 1},
      {"letter before more", "ab", "a", 1},
      {"CR is Enter", "\r", "\r", 1},
      {"LF is Enter", "\n", "\r", 1},
      {"DEL is Backspace", "\x7f", "\b", 1},
      {"BS is Backspace", "\b", "\b", 1},
      {"code 0 is Ctrl-@", std::string(1, '\0'), ext(3), 1},
      {"8-bit character", "\xe9", "\xe9", 1},
      {"lone Escape", "\x1b", "\x1b", 1},
      {"Escape then a letter: two keys", "\x1bx", "\x1b", 1},
      {"Escape Escape", "\x1b\x1b", "\x1b", 1},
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
      {"Ctrl-Up is Up", "\x1b[1;5A", ext(72), 6},
      {"Shift-Delete is Delete", "\x1b[3;2~", ext(83), 6},
      {"Up then a letter", "\x1b[Aq", ext(72), 3},
      {"unknown sequence taken whole", "\x1b[99~x", "", 5},
      {"unknown final byte taken whole", "\x1b[5n", "", 4},
  };
  for (const auto& c : cases) {
    // No row expects 99, so a decoder that fails to set the count is caught.
    size_t used = 99;
    // Passing true says that no more bytes will come, which is why a lone Escape decodes at once
    // here.
    EXPECT_EQ(term_decode_key(c.bytes, true, used), c.key) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
  }
}

// With false, an unfinished sequence gives an empty key and a count of 0; the 0 tells it from an
// unknown sequence, which is consumed.
TEST(TerminalDecode, StartOfASequenceWaitsUntilNoMoreCanCome) {
  for (const std::string bytes : {"\x1b", "\x1b[", "\x1bO", "\x1b[1", "\x1b[1;", "\x1b[2", "\x1b[["}) {
    size_t used = 99;
    // The label drops the unprintable Escape; for the lone Escape it is empty, as substr(1) is
    // still valid at the string's end.
    EXPECT_EQ(term_decode_key(bytes, false, used), "") << bytes.substr(1);
    EXPECT_EQ(used, 0u) << bytes.substr(1);
    // Once nothing more comes, the Escape is a key of its own and the rest follows as typed.
    EXPECT_EQ(term_decode_key(bytes, true, used), "\x1b") << bytes.substr(1);
    EXPECT_EQ(used, 1u) << bytes.substr(1);
  }
}

// Even with no more input to come, empty bytes must not turn into a key, and the count must be set
// to 0.
TEST(TerminalDecode, NothingToDecode) {
  size_t used = 99;
  EXPECT_EQ(term_decode_key("", true, used), "");
  EXPECT_EQ(used, 0u);
}

}  // namespace
