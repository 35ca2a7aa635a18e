// Texts inside the lines of the measurement list that `--record` writes (conversions, the MDF
// description): a backslash, tab, line feed or carriage return is written as \\, \t, \n or \r, so
// that a text never ends its line or, where fields are tab-separated, its field.
#ifndef XCP_MASTER_ESCAPED_TEXT_H
#define XCP_MASTER_ESCAPED_TEXT_H

#include <string>
#include <string_view>

namespace xcptask {

std::string escapedText(std::string_view text);
// The text back; a backslash before any other character stands for that character.
std::string unescapedText(std::string_view text);

}  // namespace xcptask

#endif
