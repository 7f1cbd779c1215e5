#pragma once
// From a request head to the file it asks for: the Host it names, request line, method, query,
// percent-decoding, standardising and confinement to the page folder. Pure text work; no file
// is touched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

struct RequestTarget {
  enum class Kind {
    ForeignHost,    // a Host header names anything but this server
    NotAllowed,     // no request line, too few pieces, or a method other than GET/HEAD
    OutsideFolder,  // the standardised path is the folder itself or lies outside it
    File,
  };
  Kind kind = Kind::NotAllowed;
  bool headOnly = false;  // HEAD: answer with the file's length and no body
  std::string path;       // standardised absolute path, for Kind::File
};

// `root` is an already standardised absolute path; `port` is the one the listener is bound to.
RequestTarget resolveTarget(std::string_view root, std::uint16_t port, std::string_view head);

// True when every Host header line of the head names 127.0.0.1, localhost or [::1] (any
// letter case), without a port or with `port`, and when there is none. A page whose name an
// attacker points at 127.0.0.1 (DNS rebinding) sends its own name here and is refused.
bool hostIsOurs(std::string_view head, std::uint16_t port);

// "%" and two hex digits stand for a byte; the result must be valid UTF-8. A "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);

// Lexical: empty and "." components go, each ".." removes the component before it. The result
// is absolute and never ends in "/" unless it is "/".
std::string standardise(std::string_view absolutePath);

// What follows `folder`'s "/" in `path` when `path` lies strictly below `folder` (the folder
// itself does not count); none otherwise. Both are standardised absolute paths.
std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder);

}  // namespace kelvora
