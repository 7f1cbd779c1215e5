#pragma once
// One bridge message as it travels from the web-process extension to the app, and the one
// reply that goes back. The extension fills in the frame facts from the engine's own frame
// object at the moment the page posts; the page supplies only the value.
#include "core/base/shared_bytes.h"

#include <gio/gunixfdlist.h>
#include <glib.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kelvora {

// A message body. A short one travels inside the message; a long one in a sealed memory file,
// whose size is known, and fixed, before a byte of it is read, so a body that will be refused
// costs nothing to carry; once read, the file is mapped, not copied. Copies share the bytes.
class MessageBody {
 public:
  // Bodies up to this size travel inside the message: a memory file costs more to set up.
  static constexpr std::size_t inlineLimit = 64 * 1024;

  // The `size` bytes at `data`, inside the message or in a new sealed memory file; none
  // (error set) when the system cannot make the file.
  static std::optional<MessageBody> withBytes(const void* data, std::size_t size, GError** error);
  // Takes `fd`. None (and `fd` closed) unless it is a memory file sealed against writing,
  // growing and shrinking: anything else could change under the reader or block it.
  static std::optional<MessageBody> adopt(int fd);

  std::size_t size() const { return size_; }
  // The memory file, or -1 for a body that travels inside the message.
  int fd() const { return fd_ ? *fd_ : -1; }
  // The whole content, sharing the message's bytes or the file's pages; none when it cannot
  // be read.
  std::optional<SharedBytes> bytes() const;

 private:
  MessageBody(std::shared_ptr<const int> fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}
  explicit MessageBody(SharedBytes bytes) : inline_(std::move(bytes)), size_(inline_->size()) {}
  std::shared_ptr<const int> fd_;
  std::optional<SharedBytes> inline_;
  std::size_t size_ = 0;
  friend class BodyWriter;
};

// Makes a body from pieces as they come, so a long one never has to be whole in memory
// before it is in its file: in memory up to `MessageBody::inlineLimit`, then in a new memory
// file, sealed by `finish`. After a failure or `finish`, every call fails.
class BodyWriter {
 public:
  BodyWriter() = default;
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;
  ~BodyWriter();

  bool append(const void* data, std::size_t size, GError** error);
  std::optional<MessageBody> finish(GError** error);

 private:
  bool stillOpen(GError** error);
  void fail(GError** error, const char* what);
  std::string head_;
  int fd_ = -1;
  std::size_t size_ = 0;
  bool done_ = false;
};

struct ScriptMessage {
  // Facts about the frame whose window holds the handler the page called. Unknown facts
  // (the frame is gone, or shows another document by now) are false and none.
  bool fromMainFrame = false;
  std::optional<std::string> frameUrl;  // the URL of the document the frame shows

  // The page's value, reduced to what the bridge reads: whether it is a dictionary with text
  // keys, and the "action" and "body" entries when they are texts (UTF-8, each unpaired
  // surrogate already replaced by U+FFFD).
  bool isDictionary = false;
  std::optional<std::string> action;
  std::optional<MessageBody> body;  // read only once the message has passed its checks
};

// What the page's call settles with: a result (a text, a Boolean or none) and no error text,
// or an error text and no result.
struct ScriptReply {
  std::variant<std::monostate, std::string, bool> result;
  std::optional<std::string> error;

  static ScriptReply text(std::string value) { return {std::move(value), std::nullopt}; }
  static ScriptReply boolean(bool value) { return {value, std::nullopt}; }
  static ScriptReply failure(std::string errorText) {
    return {std::monostate{}, std::move(errorText)};
  }
};

// Names of the user messages between the extension and the app.
inline constexpr char scriptMessageName[] = "kelvora.script-message";
inline constexpr char scriptReplyName[] = "kelvora.script-reply";

// A message's parameters (floating) and the descriptors that go with them (owned, or none).
struct EncodedScriptMessage {
  GVariant* parameters = nullptr;
  GUnixFDList* fds = nullptr;
};

// GVariant forms. Texts travel as byte strings so that U+0000 and lengths survive. The body
// travels in a memory file beside the message: inside it, the engine's message channel would
// copy a body of up to 40 MiB several times over.
EncodedScriptMessage encodeScriptMessage(bool fromMainFrame, const char* frameUrl,
                                         bool isDictionary, GBytes* action,
                                         const MessageBody* body);
std::optional<ScriptMessage> decodeScriptMessage(GVariant* parameters, GUnixFDList* fds);
GVariant* encodeScriptReply(const ScriptReply& reply);
std::optional<ScriptReply> decodeScriptReply(GVariant* parameters);

}  // namespace kelvora
