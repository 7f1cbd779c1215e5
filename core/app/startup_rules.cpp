/*
 * Derives the startup values and user-visible texts from the information dictionary and the
 * caller's arguments. The functions keep no state, and a missing or mistyped entry leads to a
 * default instead of an error.
 */
#include "core/app/startup_rules.h"

#include <cmath>

#include "core/base/app_origin.h"

namespace kelvora {

std::string appName(const InfoDictionary& info) {
  auto entry = info.find("CFBundleDisplayName");
  if (entry != info.end()) {
    // An entry of another type, such as a number, falls through to the fallback name.
    if (const auto* text = std::get_if<std::string>(&entry->second)) return *text;
  }
  return std::string(kFallbackAppName);
}

std::uint16_t serverPort(const InfoDictionary& info) {
  auto entry = info.find("KLVServerPort");
  if (entry == info.end()) return kDefaultServerPort;
  // A number outside 0...65535 names no port; it falls back like a missing entry instead of
  // wrapping around to an unrelated one.
  if (const auto* integer = std::get_if<std::int64_t>(&entry->second)) {
    if (*integer >= 0 && *integer <= 65535) return static_cast<std::uint16_t>(*integer);
  } else if (const auto* real = std::get_if<double>(&entry->second)) {
    // Cutting comes before the range check, so 65535.9 gives 65535 and -0.5 gives 0.
    double whole = std::trunc(*real);
    // The check must precede the cast, because converting a double outside the target's range is
    // undefined.
    if (std::isfinite(whole) && whole >= 0 && whole <= 65535)
      return static_cast<std::uint16_t>(whole);
  }
  return kDefaultServerPort;
}

std::string entryURL(std::uint16_t port) {
  return std::string("http://") + kLoopbackAddress + ":" + std::to_string(port) + "/index.html";
}

std::string startFailureMessage(std::uint16_t port) {
  return "本地网页服务没能启动（端口 " + std::to_string(port) + " 可能被占用）";
}

std::string startFailureDetail(std::string_view errorDescription) {
  return "如果之前打开的旧版本还在运行，请先退出它再打开。\n\n" + std::string(errorDescription);
}

std::optional<std::string> windowTitleForPageTitle(const char* pageTitle) {
  // Null and empty both mean that there is no title to apply.
  if (pageTitle == nullptr || *pageTitle == '\0') return std::nullopt;
  return std::string(pageTitle);
}

std::string aboutItemTitle(std::string_view name) { return "关于 " + std::string(name); }
std::string hideItemTitle(std::string_view name) { return "隐藏 " + std::string(name); }
std::string quitItemTitle(std::string_view name) { return "退出 " + std::string(name); }

}  // namespace kelvora
