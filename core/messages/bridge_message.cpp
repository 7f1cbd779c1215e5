/*
 * Packs script messages and replies into GVariant tuples, and unpacks them after checking the
 * tuple's type. A body of up to inlineLimit bytes travels inside the tuple; a longer one sits in a
 * sealed memory file, whose descriptor goes into a GUnixFDList while the tuple holds its index.
 * BodyWriter builds either kind from any number of append calls and one finish. On the receiving
 * side, adopt checks a descriptor's seals and size, and the contents are mapped only when bytes()
 * is called.
 */
#include "core/messages/bridge_message.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <sys/mman.h>  // memfd_create
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvora {
namespace {

// (from main frame, frame URL, is dictionary, action, short body, index of a long body's
// memory file)
constexpr char messageType[] = "(bmaybmaymaymh)";
// (error text, text result, Boolean result); at most one is present.
constexpr char replyType[] = "(maymaymb)";

// TRUE declares the data to be in normal form, which holds for every byte sequence of this type.
GVariant* bytesValue(GBytes* bytes) {
  return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
}

GVariant* maybeBytes(GBytes* bytes) {
  return g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, bytes ? bytesValue(bytes) : nullptr);
}

// Sent as bytes because a GVariant string must be UTF-8 without embedded zero bytes.
GVariant* maybeText(const std::string* text) {
  if (!text) return maybeBytes(nullptr);
  g_autoptr(GBytes) bytes = g_bytes_new(text->data(), text->size());
  return maybeBytes(bytes);
}

// Child `index` of `tuple` when it holds a byte string.
std::optional<std::string> childText(GVariant* tuple, gsize index) {
  g_autoptr(GVariant) maybe = g_variant_get_child_value(tuple, index);
  g_autoptr(GVariant) bytes = g_variant_get_maybe(maybe);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  // An empty byte string can come back as a null pointer with size 0; it yields an empty string,
  // while an absent one has already returned none.
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return std::string(data ? data : "", size);
}

bool childBoolean(GVariant* tuple, gsize index) {
  g_autoptr(GVariant) value = g_variant_get_child_value(tuple, index);
  return g_variant_get_boolean(value);
}

void setErrno(GError** error, const char* what) {
  // Saved first, since the calls that build the message could change errno.
  const int code = errno;
  g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s: %s", what, g_strerror(code));
}

constexpr int kBodySeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;

// write may take only part of the data, so each round continues after the bytes already taken.
bool writeAll(int fd, const char* data, std::size_t left) {
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// The deleter closes the descriptor when the last shared owner goes.
std::shared_ptr<const int> owningFd(int fd) {
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    close(*p);
    delete p;
  });
}

}  // namespace

// Goes through BodyWriter so that the choice between inline bytes and a memory file is made in one
// place.
std::optional<MessageBody> MessageBody::withBytes(const void* data, std::size_t size,
                                                  GError** error) {
  BodyWriter writer;
  if (!writer.append(data, size, error)) return std::nullopt;
  return writer.finish(error);
}

BodyWriter::~BodyWriter() {
  if (fd_ >= 0) close(fd_);
}

// Ends the writer for good: later append and finish calls report G_IO_ERROR_CLOSED. The error is
// set before close, which could overwrite errno.
void BodyWriter::fail(GError** error, const char* what) {
  setErrno(error, what);
  done_ = true;
  head_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool BodyWriter::stillOpen(GError** error) {
  if (done_)
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "the body is already complete");
  return !done_;
}

bool BodyWriter::append(const void* data, std::size_t size, GError** error) {
  if (!stillOpen(error)) return false;
  const auto* bytes = static_cast<const char*>(data);
  // The limit applies to the running total. If it were 10, appends of 6 and 4 bytes would both
  // stay in head_, and one more byte would move the body to a memory file, where all later appends
  // go.
  if (fd_ < 0 && size_ + size <= MessageBody::inlineLimit) {
    head_.append(bytes, size);
    size_ += size;
    return true;
  }
  if (fd_ < 0) {
    // Without MFD_ALLOW_SEALING the file could take no further seals and finish would fail.
    fd_ = memfd_create("kelvora-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0) return fail(error, "memfd_create"), false;
    // The collected bytes must come first in the file to keep the body's order; size_ already
    // counts them.
    if (!writeAll(fd_, head_.data(), head_.size())) return fail(error, "memory file"), false;
    head_ = std::string();
  }
  if (!writeAll(fd_, bytes, size)) return fail(error, "memory file"), false;
  size_ += size;
  return true;
}

std::optional<MessageBody> BodyWriter::finish(GError** error) {
  if (!stillOpen(error)) return std::nullopt;
  done_ = true;
  if (fd_ < 0) return MessageBody(SharedBytes(std::move(head_)));
  // F_SEAL_SEAL also fixes the set of seals. The kernel refuses F_SEAL_WRITE while a writable
  // shared mapping exists, so the file is filled with write instead of through one.
  if (fcntl(fd_, F_ADD_SEALS, kBodySeals | F_SEAL_SEAL) != 0)
    return fail(error, "memory file"), std::nullopt;
  // Leaves -1 behind, so the destructor does not close the descriptor the body now owns.
  return MessageBody(owningFd(std::exchange(fd_, -1)), size_);
}

std::optional<MessageBody> MessageBody::adopt(int fd) {
  if (fd < 0) return std::nullopt;
  // Ownership is taken before the checks, so every refusal below closes the descriptor.
  auto owned = owningFd(fd);
  struct stat info {};
  const int seals = fcntl(fd, F_GET_SEALS);
  // The seals are read before fstat: once growing and shrinking are ruled out, the size found
  // stays true. F_GET_SEALS fails on a pipe, for instance, which is refused here.
  if (seals < 0 || (seals & kBodySeals) != kBodySeals || fstat(fd, &info) != 0 ||
      !S_ISREG(info.st_mode) || info.st_size < 0)
    return std::nullopt;
  return MessageBody(std::move(owned), static_cast<std::size_t>(info.st_size));
}

std::optional<SharedBytes> MessageBody::bytes() const {
  if (inline_) return *inline_;
  // mmap rejects a length of zero, so an empty file needs its own answer.
  if (size_ == 0) return SharedBytes();
  // The seals keep the file from shrinking under the mapping (no SIGBUS) and its bytes from
  // changing. The mapping keeps the file's pages alive after the descriptor is closed.
  void* pages = mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, *fd_, 0);
  if (pages == MAP_FAILED) return std::nullopt;
  // munmap needs the length as well as the address, so both travel to the callback that runs when
  // the last reference to the bytes goes.
  struct Mapping {
    void* pages;
    std::size_t size;
  };
  return SharedBytes::adopt(g_bytes_new_with_free_func(
      pages, size_,
      [](gpointer data) {
        auto* mapping = static_cast<Mapping*>(data);
        munmap(mapping->pages, mapping->size);
        delete mapping;
      },
      new Mapping{pages, size_}));
}

EncodedScriptMessage encodeScriptMessage(bool fromMainFrame, const char* frameUrl,
                                         bool isDictionary, GBytes* action,
                                         const MessageBody* body) {
  EncodedScriptMessage encoded;
  GVariant* bodyIndex = nullptr;
  g_autoptr(GBytes) shortBody = nullptr;
  if (body && body->fd() >= 0) {
    encoded.fds = g_unix_fd_list_new();
    // The list stores a duplicate of the descriptor, so the body keeps and later closes its own.
    bodyIndex = g_variant_new_handle(g_unix_fd_list_append(encoded.fds, body->fd(), nullptr));
  } else if (body) {
    // Only inline bodies get here, and for those bytes() always has a value, so it can be
    // dereferenced unchecked.
    shortBody = g_bytes_ref(body->bytes()->get());
  }
  g_autoptr(GBytes) url = frameUrl ? g_bytes_new(frameUrl, strlen(frameUrl)) : nullptr;
  // The children are floating references that the tuple takes over, so none is released here. A
  // null body leaves both body slots empty, whereas an empty one fills the short slot with zero
  // bytes.
  GVariant* children[] = {g_variant_new_boolean(fromMainFrame),
                          maybeBytes(url),
                          g_variant_new_boolean(isDictionary),
                          maybeBytes(action),
                          maybeBytes(shortBody),
                          g_variant_new_maybe(G_VARIANT_TYPE_HANDLE, bodyIndex)};
  encoded.parameters = g_variant_new_tuple(children, G_N_ELEMENTS(children));
  return encoded;
}

std::optional<ScriptMessage> decodeScriptMessage(GVariant* parameters, GUnixFDList* fds) {
  // The fixed type is what lets the reads below use child indexes without checking each one.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(messageType)))
    return std::nullopt;
  ScriptMessage message;
  message.fromMainFrame = childBoolean(parameters, 0);
  message.frameUrl = childText(parameters, 1);
  message.isDictionary = childBoolean(parameters, 2);
  message.action = childText(parameters, 3);
  if (auto shortBody = childText(parameters, 4)) {
    // encodeScriptMessage puts a longer body in a memory file, so an oversized inline one is
    // rejected.
    if (shortBody->size() > MessageBody::inlineLimit) return std::nullopt;
    message.body = MessageBody::withBytes(shortBody->data(), shortBody->size(), nullptr);
  }
  g_autoptr(GVariant) maybeIndex = g_variant_get_child_value(parameters, 5);
  g_autoptr(GVariant) index = g_variant_get_maybe(maybeIndex);
  if (index) {
    if (message.body) return std::nullopt;  // two bodies: no message
    // Only the file's seals and size are looked at here; its bytes wait for the checks.
    const gint32 at = g_variant_get_handle(index);
    // The index comes from the message, so it must fall inside the list: with one descriptor, only
    // 0 passes.
    if (!fds || at < 0 || at >= g_unix_fd_list_get_length(fds)) return std::nullopt;
    // The list hands out a duplicate, which adopt may close while the list keeps its own; a failed
    // duplicate is -1, which adopt refuses.
    message.body = MessageBody::adopt(g_unix_fd_list_get(fds, at, nullptr));
    if (!message.body)
      return std::nullopt;  // a body was sent but cannot be read safely: no message
  }
  return message;
}

GVariant* encodeScriptReply(const ScriptReply& reply) {
  // At most one pointer is set; a result of neither kind leaves both slots empty.
  const auto* text = std::get_if<std::string>(&reply.result);
  const auto* boolean = std::get_if<bool>(&reply.result);
  GVariant* children[] = {maybeText(reply.error ? &*reply.error : nullptr), maybeText(text),
                          g_variant_new_maybe(G_VARIANT_TYPE_BOOLEAN,
                                              boolean ? g_variant_new_boolean(*boolean) : nullptr)};
  return g_variant_new_tuple(children, G_N_ELEMENTS(children));
}

std::optional<ScriptReply> decodeScriptReply(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(replyType)))
    return std::nullopt;
  ScriptReply reply;
  reply.error = childText(parameters, 0);
  // Text takes precedence: the Boolean is read only when there is no text, and with neither the
  // result keeps its initial value.
  if (auto text = childText(parameters, 1)) {
    reply.result = std::move(*text);
  } else {
    g_autoptr(GVariant) maybe = g_variant_get_child_value(parameters, 2);
    g_autoptr(GVariant) boolean = g_variant_get_maybe(maybe);
    if (boolean) reply.result = static_cast<bool>(g_variant_get_boolean(boolean));
  }
  return reply;
}

}  // namespace kelvora
