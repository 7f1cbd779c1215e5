/*
 * Checks a file against the page's picker types. Each type lists MIME types with their extensions;
 * the name is tried against the extensions first, then the content type against the MIME type, and
 * one match is enough.
 */
#include "core/files/picker_types.h"

#include <gio/gio.h>

#include <string>

namespace kelvora {
namespace {

bool endsWithIgnoringCase(std::string_view name, std::string_view tail) {
  // The name must be longer than the extension, so a file called just ".png" does not match
  // ".png".
  if (tail.empty() || name.size() <= tail.size()) return false;
  const std::string_view end = name.substr(name.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (g_ascii_tolower(end[i]) != g_ascii_tolower(tail[i])) return false;
  return true;
}

bool isOfMimeType(const std::string& contentType, const std::string& mime) {
  if (mime.size() > 2 && mime.compare(mime.size() - 2, 2, "/*") == 0) {
    g_autofree char* actual = g_content_type_get_mime_type(contentType.c_str());
    const std::string major = mime.substr(0, mime.size() - 1);  // "image/"
    return actual && g_ascii_strncasecmp(actual, major.c_str(), major.size()) == 0;
  }
  // g_content_type_is_a compares GIO content types, so the page's MIME type is converted first.
  g_autofree char* wanted = g_content_type_from_mime_type(mime.c_str());
  return wanted && g_content_type_is_a(contentType.c_str(), wanted);
}

}  // namespace

bool isOfPickerType(std::string_view name, std::string_view contentType, const PickerType& type) {
  const std::string content(contentType);
  for (const auto& [mime, extensions] : type.accept) {
    for (const std::string& extension : extensions)
      if (endsWithIgnoringCase(name, extension)) return true;
    if (!content.empty() && isOfMimeType(content, mime)) return true;
  }
  return false;
}

bool isAcceptedByPicker(std::string_view name, std::string_view contentType,
                        const std::vector<PickerType>& types, bool excludeAcceptAllOption) {
  if (types.empty() || !excludeAcceptAllOption) return true;
  for (const PickerType& type : types)
    if (isOfPickerType(name, contentType, type)) return true;
  return false;
}

}  // namespace kelvora
