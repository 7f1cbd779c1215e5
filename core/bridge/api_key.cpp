/*
 * Runs the key tool as a child process and turns its output into a key or none without blocking. A
 * started tool gets one heap record, shared by the timer and the asynchronous read. The timer only
 * cancels and kills; the read's completion frees the record and calls back. A tool that does not
 * start gets no record and answers through an idle source.
 */
#include "core/bridge/api_key.h"

#include "core/base/gobject_ptr.h"
#include "core/base/utf8.h"
#include "core/bridge/text_trim.h"

#include <gio/gio.h>

#include <memory>

namespace kelvora {
namespace {

constexpr std::chrono::milliseconds kDefaultBound{120000};

struct KeyLookup {
  ApiKeyDone done;
  GObjectPtr<GSubprocess> tool;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GSource* timer = nullptr;

  // Unreferencing alone would leave the source attached to its context, and boundPassed could then
  // run on a freed record.
  ~KeyLookup() {
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  }
};

std::optional<std::string> keyFromOutput(GBytes* output) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(output ? g_bytes_get_data(output, &size) : nullptr);
  std::string text = utf8::decodeLossy(std::string(data ? data : "", size));
  const std::string_view key = trimWhitespaceAndNewlines(text);
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
  // after the line feed.
  if (key.empty() || key.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return std::nullopt;
  return std::string(key);
}

void toolFinished(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the record that lookUpApiKey released into the call, so it is freed on every path.
  std::unique_ptr<KeyLookup> lookup(static_cast<KeyLookup*>(data));
  auto* tool = G_SUBPROCESS(source);
  g_autoptr(GBytes) output = nullptr;
  std::optional<std::string> key;
  // A cancelled exchange (the bound has passed) or a failed tool means no key.
  if (g_subprocess_communicate_finish(tool, result, &output, nullptr, nullptr) &&
      g_subprocess_get_if_exited(tool) && g_subprocess_get_exit_status(tool) == 0)
    key = keyFromOutput(output);
  ApiKeyDone done = std::move(lookup->done);
  // The timer and the process reference go before the callback runs, so nothing of this lookup is
  // pending while the caller's code works.
  lookup.reset();
  done(std::move(key));
}

gboolean boundPassed(gpointer data) {
  auto* lookup = static_cast<KeyLookup*>(data);
  // Does not answer by itself: cancelling makes the pending read finish with an error, and
  // toolFinished then reports no key.
  g_cancellable_cancel(lookup->cancellable.get());
  g_subprocess_force_exit(lookup->tool.get());
  return G_SOURCE_REMOVE;
}

}  // namespace

std::chrono::milliseconds apiKeyLookupBound() {
  guint64 ms = 0;
  const char* shortened = g_getenv("KELVORA_TEST_KEY_TIMEOUT_MS");
  // The upper bound keeps the value within the guint the timer takes; 0, a negative number or
  // other text falls back to the default.
  if (shortened && g_ascii_string_to_unsigned(shortened, 10, 1, G_MAXUINT32, &ms, nullptr))
    return std::chrono::milliseconds(ms);
  return kDefaultBound;
}

void lookUpApiKey(const std::string& tool, const std::string& service, ApiKeyDone done) {
  const char* argv[] = {tool.c_str(), "lookup", "service", service.c_str(), nullptr};
  // GSubprocess hands back the whole output with its length (a C string would end at a NUL).
  // The start error is dropped: a tool that cannot start means no key.
  GSubprocess* started =
      g_subprocess_newv(argv,
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        nullptr);
  if (!started) {
    g_autoptr(GSource) later = g_idle_source_new();
    g_source_set_callback(
        later,
        [](gpointer data) -> gboolean {
          (*static_cast<ApiKeyDone*>(data))(std::nullopt);
          return G_SOURCE_REMOVE;
        },
        new ApiKeyDone(std::move(done)),
        [](gpointer data) { delete static_cast<ApiKeyDone*>(data); });
    // Answering from the context, not from here, keeps the callback from running inside the
    // caller's own call.
    g_source_attach(later, g_main_context_get_thread_default());
    return;
  }
  auto* lookup = new KeyLookup{std::move(done), GObjectPtr<GSubprocess>(started)};
  lookup->timer = g_timeout_source_new(static_cast<guint>(apiKeyLookupBound().count()));
  g_source_set_callback(lookup->timer, boundPassed, lookup, nullptr);
  g_source_attach(lookup->timer, g_main_context_get_thread_default());
  g_subprocess_communicate_async(started, nullptr, lookup->cancellable.get(), toolFinished, lookup);
}

}  // namespace kelvora
