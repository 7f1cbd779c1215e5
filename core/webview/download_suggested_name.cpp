#include "core/webview/download_suggested_name.h"

namespace kelvora {

std::string safeSuggestedName(std::string_view suggested) {
  if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  if (suggested == "." || suggested == "..") return {};
  std::string name(suggested);
  // The dialog expands a leading '~' as a home folder, even without a slash after it.
  if (!name.empty() && name.front() == '~') name.front() = '_';
  return name;
}

}  // namespace kelvora
