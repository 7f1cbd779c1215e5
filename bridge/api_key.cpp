#include "bridge/api_key.h"

#include "bridge/text_trim.h"
#include "platform/utf8.h"

#include <gio/gio.h>

namespace kelvora {

std::optional<std::string> lookUpApiKey(const std::string& tool, const std::string& service) {
  const char* argv[] = {tool.c_str(), "lookup", "service", service.c_str(), nullptr};
  g_autoptr(GError) error = nullptr;
  // GSubprocess hands back the whole output with its length (g_spawn_sync would cut it at
  // a NUL byte). The start error is dropped: a tool that cannot start means no key.
  g_autoptr(GSubprocess) toolProcess = g_subprocess_newv(
      argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                          G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error);
  if (!toolProcess) return std::nullopt;

  g_autoptr(GBytes) output = nullptr;
  if (!g_subprocess_communicate(toolProcess, nullptr, nullptr, &output, nullptr, &error))
    return std::nullopt;
  if (!g_subprocess_get_if_exited(toolProcess) || g_subprocess_get_exit_status(toolProcess) != 0)
    return std::nullopt;

  gsize size = 0;
  const auto* data = static_cast<const char*>(output ? g_bytes_get_data(output, &size) : nullptr);
  std::string text = utf8::decodeLossy(std::string(data ? data : "", size));
  const std::string_view key = trimWhitespaceAndNewlines(text);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

}  // namespace kelvora
