#include "core/server/request_target.h"

#include <vector>

#include "core/base/utf8.h"

namespace kelvora {
namespace {

// Pieces of `text` between separators, empty pieces dropped.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text,
                                                 std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return pieces;
}

std::string_view firstNonEmptyLine(std::string_view head) {
  const std::vector<std::string_view> lines = splitDroppingEmpty(head, "\r\n");
  return lines.empty() ? std::string_view() : lines.front();
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lowerAscii(text[i]) != lower[i]) return false;
  }
  return true;
}

std::string_view trimSpaceAndTab(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "name" or "name:port", where name may be a bracketed IPv6 literal.
bool namesThisServer(std::string_view host, std::uint16_t port) {
  const std::size_t colon = host.rfind(':');
  const bool hasPort =
      colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos;
  const std::string_view name = hasPort ? host.substr(0, colon) : host;
  if (!equalsIgnoringCase(name, "127.0.0.1") && !equalsIgnoringCase(name, "localhost") &&
      !equalsIgnoringCase(name, "[::1]")) {
    return false;
  }
  // A name alone is what hand-written clients send; a page whose name was pointed at us sends
  // its own name, so the name is what keeps it out.
  if (!hasPort) return true;
  const std::string_view digits = host.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value == port;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!utf8::isValid(bytes)) return std::nullopt;
  return bytes;
}

std::string standardise(std::string_view absolutePath) {
  std::vector<std::string_view> kept;
  for (std::string_view component : splitDroppingEmpty(absolutePath, "/")) {
    if (component == ".") continue;
    if (component == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  if (kept.empty()) return "/";
  std::string path;
  for (std::string_view component : kept) {
    path += '/';
    path += component;
  }
  return path;
}

bool hostIsOurs(std::string_view head, std::uint16_t port) {
  const std::vector<std::string_view> lines = splitDroppingEmpty(head, "\r\n");
  // The first line is the request line; the header lines follow it.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos || !equalsIgnoringCase(lines[i].substr(0, colon), "host"))
      continue;
    if (!namesThisServer(trimSpaceAndTab(lines[i].substr(colon + 1)), port)) return false;
  }
  return true;
}

RequestTarget resolveTarget(std::string_view root, std::uint16_t port, std::string_view head) {
  if (!hostIsOurs(head, port)) return {RequestTarget::Kind::ForeignHost, false, {}};
  const std::vector<std::string_view> pieces = splitDroppingEmpty(firstNonEmptyLine(head), " ");
  if (pieces.size() < 2) return {RequestTarget::Kind::NotAllowed, false, {}};
  const bool headOnly = pieces[0] == "HEAD";
  if (pieces[0] != "GET" && !headOnly) return {RequestTarget::Kind::NotAllowed, false, {}};

  // The query goes; nothing else in the target ("#" included) is special. Empty pieces go
  // too, so "??a/b" keeps "a/b" and serves /b: the wire format's request-target rule, on purpose.
  const std::vector<std::string_view> beforeQuery = splitDroppingEmpty(pieces[1], "?");
  const std::string_view kept = beforeQuery.empty() ? std::string_view("/") : beforeQuery[0];

  // A malformed % escape (or bytes that are not UTF-8) asks for "/", so index.html is served:
  // the wire format's request-target rule, kept on purpose, not an error page by accident.
  std::string path = percentDecode(kept).value_or("/");
  if (path.ends_with('/')) path += "index.html";
  // One whole character, normally the leading "/". Whatever it is: "é/a.txt" serves a.txt, by
  // the wire format's request-target rule, on purpose.
  const std::string_view rest = std::string_view(path).substr(utf8::firstCharLength(path));

  std::string joined(root);
  joined += '/';
  joined += rest;
  std::string standardised = standardise(joined);

  // Strictly below the folder: the folder itself does not count.
  const std::string prefix = root == "/" ? std::string("/") : std::string(root) + "/";
  if (standardised.size() <= prefix.size() || !standardised.starts_with(prefix)) {
    return {RequestTarget::Kind::OutsideFolder, headOnly, {}};
  }
  return {RequestTarget::Kind::File, headOnly, std::move(standardised)};
}

}  // namespace kelvora
