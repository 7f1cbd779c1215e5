/*
 * Reads an XML property list into a map with a small state machine driven by GMarkup's callbacks.
 * Start tags move the place forward and reject misplaced elements, text gathers in one shared
 * buffer, and end tags either turn that buffer into the pending key or store the finished value
 * under it. Any failure along the way discards the entries read so far, so callers see a whole
 * dictionary or an empty one.
 */
#include "core/app/info_plist.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace kelvora {
namespace {

// Walks the document with GMarkup. Elements below a value of the top dictionary are only
// checked for balance; the value's kind is decided by its outermost element.
struct PlistParser {
  // For one entry the place runs Start, InPlist, InTopDict, InKey, InTopDict, InValue, InTopDict,
  // Done.
  enum class Place { Start, InPlist, InTopDict, InKey, InValue, Done };
  Place place = Place::Start;
  int depth = 0;             // depth inside the current value (nested arrays, dicts)
  std::string valueElement;  // outermost element of the current value
  std::string text;          // character data of a <key> or a scalar value
  // Set from the end of a key until its value is stored; this is how a key without a value, or a
  // value without a key, is noticed.
  std::optional<std::string> pendingKey;
  InfoDictionary result;

  // GMarkup's callbacks are plain functions, so the parser object travels through the user data
  // pointer.
  static PlistParser& of(gpointer data) { return *static_cast<PlistParser*>(data); }

  static void fail(GError** error, const char* what) {
    g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, what);
  }

  static bool isScalar(std::string_view name) {
    return name == "string" || name == "integer" || name == "real" || name == "date" ||
           name == "data";
  }

  static void start(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**,
                    gpointer data, GError** error) {
    auto& p = of(data);
    std::string_view element(name);
    switch (p.place) {
      case Place::Start:
        if (element != "plist") return fail(error, "no <plist> at the top");
        p.place = Place::InPlist;
        return;
      case Place::InPlist:
        if (element != "dict") return fail(error, "the property list is not a dictionary");
        p.place = Place::InTopDict;
        return;
      case Place::InTopDict:
        if (element == "key") {
          if (p.pendingKey) return fail(error, "a key without a value");
          p.place = Place::InKey;
          p.text.clear();
          return;
        }
        if (!p.pendingKey) return fail(error, "a value without a key");
        p.place = Place::InValue;
        p.valueElement = element;
        // The value's own element counts as depth 1, so its end tag brings the depth to 0.
        p.depth = 1;
        p.text.clear();
        return;
      case Place::InValue:
        if (isScalar(p.valueElement) || p.valueElement == "true" || p.valueElement == "false")
          return fail(error, "an element inside a scalar value");
        // Only containers get here. For an array of two strings the depth runs 1, 2, 1, 2, 1, 0,
        // and the value is stored at 0.
        ++p.depth;
        return;
      case Place::InKey:
        return fail(error, "an element inside a key");
      case Place::Done:
        return fail(error, "content after the dictionary");
    }
  }

  static void end(GMarkupParseContext*, const gchar*, gpointer data, GError** error) {
    auto& p = of(data);
    switch (p.place) {
      case Place::InKey:
        p.pendingKey = p.text;
        p.place = Place::InTopDict;
        return;
      case Place::InValue:
        if (--p.depth > 0) return;
        if (!p.store(error)) return;
        p.place = Place::InTopDict;
        return;
      case Place::InTopDict:
        // Catches a last key that is followed by the end of the dictionary.
        if (p.pendingKey) return fail(error, "a key without a value");
        p.place = Place::Done;  // </dict>; </plist> follows
        return;
      // The closing plist tag lands here. If no dictionary came before it, the place is still
      // InPlist, which the final check in parseInfoPlist refuses.
      default:
        return;
    }
  }

  static void onText(GMarkupParseContext*, const gchar* text, gsize length, gpointer data,
                     GError**) {
    auto& p = of(data);
    // Text deeper inside an array or dictionary is dropped. Appending keeps the content whole if
    // it arrives in several pieces.
    if (p.place == Place::InKey || (p.place == Place::InValue && p.depth == 1))
      p.text.append(text, length);
  }

  bool store(GError** error) {
    std::string key = std::move(*pendingKey);
    // Moving the string out leaves the optional engaged, so without this reset the next key would
    // be refused as following a key without a value.
    pendingKey.reset();
    const std::string& e = valueElement;
    if (e == "string") {
      // Strings keep their white space, unlike numbers. A repeated key replaces the earlier value.
      result.insert_or_assign(key, text);
    } else if (e == "integer") {
      auto number = parseInteger(text);
      if (!number) return fail(error, "an integer that is not one"), false;
      result.insert_or_assign(key, *number);
    } else if (e == "real") {
      auto number = parseReal(text);
      if (!number) return fail(error, "a real that is not one"), false;
      result.insert_or_assign(key, *number);
    } else if (e == "true" || e == "false") {
      result.insert_or_assign(key, e == "true");
    } else if (e == "date" || e == "data" || e == "array" || e == "dict") {
      // The key is kept with a placeholder, so a lookup finds it but matches no usable type.
      result.insert_or_assign(key, OtherPlistValue{});
    } else {
      return fail(error, "an unknown value element"), false;
    }
    return true;
  }

  static std::string_view trimmed(std::string_view s) {
    while (!s.empty() && g_ascii_isspace(s.front())) s.remove_prefix(1);
    while (!s.empty() && g_ascii_isspace(s.back())) s.remove_suffix(1);
    return s;
  }

  static std::optional<std::int64_t> parseInteger(std::string_view raw) {
    // GLib's parser refuses surrounding white space, so it is trimmed first: " 42 " gives 42,
    // while "42px" or a number beyond 64 bits gives none.
    std::string s(trimmed(raw));
    if (s.empty()) return std::nullopt;
    gint64 value = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_ascii_string_to_signed(s.c_str(), 10, G_MININT64, G_MAXINT64, &value, &error))
      return std::nullopt;
    return value;
  }

  static std::optional<double> parseReal(std::string_view raw) {
    std::string s(trimmed(raw));
    // Without this check an empty text would pass the end test below and count as 0.
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    // Reads a decimal point whatever the locale. The result can be infinite, as for "1e999", so
    // users of the value must check for that.
    double value = g_ascii_strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return value;
  }
};

}  // namespace

InfoDictionary parseInfoPlist(std::string_view xml) {
  static const GMarkupParser callbacks = {PlistParser::start, PlistParser::end, PlistParser::onText,
                                          nullptr, nullptr};
  PlistParser parser;
  g_autoptr(GMarkupParseContext) context =
      g_markup_parse_context_new(&callbacks, G_MARKUP_PREFIX_ERROR_POSITION, &parser, nullptr);
  g_autoptr(GError) error = nullptr;
  // The three checks run in order: the first stops at bad markup or a callback's error, the second
  // finds elements left open, and the third refuses a document that ended before its dictionary
  // closed.
  if (!g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), &error) ||
      !g_markup_parse_context_end_parse(context, &error) ||
      parser.place != PlistParser::Place::Done) {
    return {};
  }
  // A member is not moved implicitly on return, so the move avoids copying the map.
  return std::move(parser.result);
}

InfoDictionary readInfoPlist(const std::filesystem::path& file) {
  g_autofree gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return {};
  // The view points into the file buffer, which is freed on return; the parser copies what it
  // keeps.
  return parseInfoPlist(std::string_view(contents, length));
}

}  // namespace kelvora
