// quote.h: how a message shows a file name that holds bytes a terminal would act on instead of showing them
// (a control character, a byte that is not valid UTF-8): in the shell-escape form of GNU's quoting, which a
// host can paste back into a shell. Every other name is shown as it is.
#pragma once
#include <string>
#include <string_view>

// `name` as a message shows it: unchanged when every byte of it is printable (ASCII 32..126, or part of a
// valid UTF-8 character that is no C1 control), blanks and quotes included; else quoted as
// `ls --quoting-style=shell-escape` prints it in a UTF-8 locale, whatever the program's locale:
// 'g'$'\033'']0;TITLE'$'\a'.
std::string quoted_name(std::string_view name);

// `word`, a word a message puts between its own quotes (an option, a value, a terminal type), with each
// byte that quoted_name would quote shown as '?', as `ls -q` shows them: a word the host typed may be
// shown as typed, but never acts on the terminal.
std::string printable_word(std::string_view word);
