/*
 * Rebuilds a mail link from an allow list: the fragment is cut, the addresses are copied, and each
 * "&"-separated field is kept only if its decoded name is listed. Decoding serves the comparison
 * alone; what is copied is the original text.
 */
#include "core/webview/mailto_fields.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/base/ascii_case.h"

namespace kelvora {
namespace {

constexpr std::array<std::string_view, 5> kMessageFields = {"to", "cc", "bcc", "subject", "body"};

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The field's name as a mail client reads it: percent-decoded, ASCII letters in lower case.
std::string fieldName(std::string_view field) {
  const std::string_view raw = field.substr(0, field.find('='));
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // Both digits must lie inside the name, so a cut-off "%4" stays literal. "%63c" decodes to 6 *
    // 16 + 3 = 99, 'c', and so compares as "cc".
    if (c == '%' && i + 2 < raw.size()) {
      const auto high = hexDigit(raw[i + 1]), low = hexDigit(raw[i + 2]);
      if (high && low) {
        c = static_cast<char>(*high * 16 + *low);
        i += 2;
      }
    }
    name += asciiLower(c);
  }
  return name;
}

}  // namespace

std::string mailtoForHandOver(std::string_view url) {
  constexpr std::string_view kScheme = "mailto:";
  // The prefix is skipped by length without being checked; newWindowURLToOpen has matched the
  // scheme before calling.
  const std::string_view rest = url.substr(std::min(url.size(), kScheme.size()));
  const std::string_view message = rest.substr(0, rest.find('#'));
  const std::size_t question = message.find('?');
  std::string kept(url.substr(0, url.size() - rest.size()));
  kept += message.substr(0, question);
  if (question == std::string_view::npos) return kept;
  std::string_view fields = message.substr(question + 1);
  // Stays '?' until a field is kept: "mailto:x?attach=f&cc=y" becomes "mailto:x?cc=y", and with no
  // field kept no '?' is left.
  char separator = '?';
  while (true) {
    const std::size_t end = fields.find('&');
    const std::string_view field = fields.substr(0, end);
    const std::string name = fieldName(field);
    if (std::find(kMessageFields.begin(), kMessageFields.end(), name) != kMessageFields.end()) {
      kept += separator;
      kept += field;
      separator = '&';
    }
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end + 1);
  }
  return kept;
}

}  // namespace kelvora
