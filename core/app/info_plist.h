#pragma once
// The bundle's information dictionary, read from an XML property list with its value types
// kept: a `<string>` is text, an `<integer>` or `<real>` is a number, and nothing converts
// one into the other. Only the top-level dictionary's entries are kept.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace kelvora {

// A value the shell has no use for (a date, data, an array, a nested dictionary).
struct OtherPlistValue {
  bool operator==(const OtherPlistValue&) const = default;
};

using PlistValue = std::variant<std::string, std::int64_t, double, bool, OtherPlistValue>;
using InfoDictionary = std::map<std::string, PlistValue, std::less<>>;

// A document that is not a well-formed property list with a dictionary at its top gives the
// empty dictionary: the app then runs on its defaults.
InfoDictionary parseInfoPlist(std::string_view xml);

// A missing or unreadable file gives the empty dictionary.
InfoDictionary readInfoPlist(const std::filesystem::path& file);

}  // namespace kelvora
