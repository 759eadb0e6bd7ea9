/*
 * Splits a command text into items in one pass from left to right, ignoring whatever follows the
 * first NUL.
 */
#include "io/command_line.h"

namespace {

bool IsBlank(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  const size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::vector<std::string> items;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) return items;
    std::string item;
    bool quoted = false;
    for (; i < text.size() && (quoted || !IsBlank(text[i])); ++i) {
      if (text[i] == '"')
        quoted = !quoted;
      else
        item += text[i];
    }
    // Reached even if only quotes were read, so a"b c"d "" gives "ab cd" and an empty item; an
    // unclosed quote runs to the end.
    items.push_back(item);
  }
}
