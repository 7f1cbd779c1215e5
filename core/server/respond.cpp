/*
 * Turns a request head into a Response without touching the socket. The target is resolved as text
 * first, so a refused host, method or path never reaches the folder. Small bodies are copied into
 * the Response, while a larger file travels as its open descriptor for the connection to send.
 */
#include "core/server/respond.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/server/request_target.h"
#include "core/server/wire_format.h"

namespace kelvora {
namespace {

Response plainText(int status, std::string_view text) {
  return {status, responseHead(status, kPlainText, text.size()), std::string(text), {}};
}

// The whole file, or nothing when a read fails.
std::optional<std::string> readAll(const OpenedFile& file) {
  std::string bytes(file.size, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::pread(file.fd->get(), bytes.data() + filled, bytes.size() - filled,
                              static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shrank since it was opened: send what it holds now
    filled += static_cast<std::size_t>(n);
  }
  // Drops the zero padding left by a short read, so the length the caller announces from this
  // string matches the bytes sent.
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Response respond(const PageFolder& folder, std::uint16_t port, std::string_view head) {
  RequestTarget target = resolveTarget(folder.root(), port, head);
  if (target.kind == RequestTarget::Kind::ForeignHost) return plainText(403, "");
  if (target.kind == RequestTarget::Kind::NotAllowed) return plainText(405, kNotAllowedBody);
  if (target.kind == RequestTarget::Kind::OutsideFolder) return plainText(404, kNotFoundBody);

  OpenAttempt opened = folder.open(target.path);
  if (opened.outOfDescriptors) return {};
  std::optional<OpenedFile>& file = opened.file;
  if (!file) return plainText(404, kNotFoundBody);
  const std::string_view type = contentTypeFor(target.path);

  if (target.headOnly) return {200, responseHead(200, type, file->size), {}, {}};
  // Inclusive: 262144 bytes are read into memory, 262145 go by descriptor.
  if (file->size <= kInMemoryBodyLimit) {
    std::optional<std::string> bytes = readAll(*file);
    if (!bytes) return plainText(404, kNotFoundBody);
    // Braced initialisers run left to right, so the size is taken before the string is moved out.
    return {200, responseHead(200, type, bytes->size()), std::move(*bytes), {}};
  }
  Response response{200, responseHead(200, type, file->size), {}, std::move(*file)};
  return response;
}

}  // namespace kelvora
