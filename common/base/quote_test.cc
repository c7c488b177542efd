// quote_test.cc: names as messages show them: unchanged when printable, else in the shell-escape form that
// GNU ls --quoting-style=shell-escape prints in a UTF-8 locale (the expected texts are its output).
#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct quote_case {
  std::string name;
  std::string shown;
};

TEST(quoted_name, printable_names_are_shown_as_they_are) {
  for (const std::string& name : {"game1"s, "/srv/games/plain name"s, "caf\xc3\xa9"s, "it's"s, "a\\b"s,
                                  "$HOME \"x\" `y`"s, "u\xe2\x80\x8bz"s, ""s})
    EXPECT_EQ(quoted_name(name), name);
}

TEST(printable_word, each_unprintable_byte_is_a_question_mark_and_the_rest_stays) {
  const quote_case cases[] = {
      {"--backup=numbered", "--backup=numbered"},
      {"--x\x1b]0;T\a", "--x?]0;T?"},
      {"caf\xc3\xa9\n", "caf\xc3\xa9?"},
      {"\xc3(\x7f\xc2\x85", "?(???"},
      {"", ""},
  };
  for (const quote_case& c : cases) EXPECT_EQ(printable_word(c.name), c.shown);
}

TEST(quoted_name, unprintable_bytes_are_shown_as_ls_shows_them) {
  const quote_case cases[] = {
      {"g\x1b]0;TITLE\a\x1b[31mred\nline2", R"('g'$'\033'']0;TITLE'$'\a\033''[31mred'$'\n''line2')"},
      {"\x01", R"(''$'\001')"},
      {"\r", R"(''$'\r')"},
      {"a\tb", R"('a'$'\t''b')"},
      {"a\b\f\vz", R"('a'$'\b\f\v''z')"},
      {"x\x7fy", R"('x'$'\177''y')"},
      {"a\x01 b\x02"
       "c",
       R"('a'$'\001'' b'$'\002''c')"},
      {"a\\b\x01", R"('a\b'$'\001')"},
      // Not UTF-8: a byte no character starts with, a character cut short, an overlong form, a surrogate,
      // a code point past U+10FFFF; and the C1 control U+0085, which is valid but no printable character.
      {"bad\xff\xfename", R"('bad'$'\377\376''name')"},
      {"\xe2\x82", R"(''$'\342\202')"},
      {"\xc0\xafx", R"(''$'\300\257''x')"},
      {"\xed\xa0\x80x", R"(''$'\355\240\200''x')"},
      {"\xf4\x90\x80\x80", R"(''$'\364\220\200\200')"},
      {"\xc2\x85nel", R"(''$'\302\205''nel')"},
      // A valid character beside an unprintable byte stays as it is.
      {"caf\xc3\xa9\x01", "'caf\xc3\xa9'$'\\001'"},
      // Apostrophes: '\'' in the quoted word.
      {"a\x01'b", R"('a'$'\001'\''b')"},
      {"'\x01", R"(''\'''$'\001')"},
      {"\x01'", R"(''$'\001'\''')"},
      // Here ls 9.1 prints '''a'\''b'$'\001' (one more empty word at the start), and for some names of this
      // kind a word that does not read back as the name: the form below is the one without that slip.
      {"a'b\x01", R"('a'\''b'$'\001')"},
  };
  for (const quote_case& c : cases) EXPECT_EQ(quoted_name(c.name), c.shown) << c.shown;
}

}  // namespace
