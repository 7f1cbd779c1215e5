/*
 * Turns a request head into a verdict: method not allowed, outside the folder, or the absolute
 * path of a file. The work is purely on text and touches no file system, so symbolic links are
 * left to PageFolder. In resolveTarget the order carries the confinement: the query is cut,
 * escapes are decoded, the joined path is standardised, and only then is it compared with the
 * root. An encoded ".." is therefore already resolved when the comparison is made.
 */
#include "server/request_target.h"

#include <vector>

#include "platform/utf8.h"

namespace kelvora {
namespace {

// Pieces of `text` between separators, empty pieces dropped.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // After the last piece start becomes at least size + 1, which ends the loop; a trailing
  // separator just adds one empty round.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return pieces;
}

std::string_view firstNonEmptyLine(std::string_view head) {
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    if (end > start) return head.substr(start, end - start);
    start = end + 2;
  }
  return {};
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
    // Both digits must be present: in "a%4" the sign is at 1 and 1 + 2 reaches the size 3, so the
    // whole text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a "/", which standardise later treats like any other
    // separator.
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked on the finished bytes because one character can span several escapes, as in
  // "%E5%87%AF".
  if (!utf8::isValid(bytes)) return std::nullopt;
  return bytes;
}

std::string standardise(std::string_view absolutePath) {
  std::vector<std::string_view> kept;
  for (std::string_view component : splitDroppingEmpty(absolutePath, "/")) {
    if (component == ".") continue;
    if (component == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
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

RequestTarget resolveTarget(std::string_view root, std::string_view head) {
  const std::vector<std::string_view> pieces = splitDroppingEmpty(firstNonEmptyLine(head), " ");
  // Method and target suffice; the protocol version is not examined.
  if (pieces.size() < 2) return {RequestTarget::Kind::NotAllowed, false, {}};
  const bool headOnly = pieces[0] == "HEAD";
  if (pieces[0] != "GET" && !headOnly) return {RequestTarget::Kind::NotAllowed, false, {}};

  // The query goes; nothing else in the target ("#" included) is special.
  const std::vector<std::string_view> beforeQuery = splitDroppingEmpty(pieces[1], "?");
  const std::string_view kept = beforeQuery.empty() ? std::string_view("/") : beforeQuery[0];

  // A target that cannot be decoded is answered as "/", and so leads to index.html.
  std::string path = percentDecode(kept).value_or("/");
  if (path.ends_with('/')) path += "index.html";
  // One whole character, normally the leading "/".
  const std::string_view rest = std::string_view(path).substr(utf8::firstCharLength(path));

  std::string joined(root);
  joined += '/';
  joined += rest;
  // With root "/srv/app", "/a/../../x" joins to "/srv/app/a/../../x" and standardises to "/srv/x",
  // which the check below rejects.
  std::string standardised = standardise(joined);

  // Strictly below the folder: the folder itself does not count.
  const std::string prefix = root == "/" ? std::string("/") : std::string(root) + "/";
  // The prefix ends in a slash so that "/srv/app2/x" does not pass for "/srv/app". A target of
  // "/." resolves to the root itself and is rejected too.
  if (standardised.size() <= prefix.size() || !standardised.starts_with(prefix)) {
    return {RequestTarget::Kind::OutsideFolder, headOnly, {}};
  }
  return {RequestTarget::Kind::File, headOnly, std::move(standardised)};
}

}  // namespace kelvora
