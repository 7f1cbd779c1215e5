/*
 * Escapes a value character by character for a desktop entry file.
 */
#include "core/app/desktop_entry.h"

namespace kelvora {

std::string desktopEntryString(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case ' ':
        // Only a space at the very start is escaped: two spaces and "a" become "\s a".
        out += out.empty() ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kelvora
