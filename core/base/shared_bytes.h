#pragma once
// Bytes with shared owners and no copies: a bridge message's body goes from the memory file
// it arrived in to the HTTP session as one GBytes. Made from a string (its buffer is taken
// over) or from a GBytes reference.
#include <glib.h>

#include <string>
#include <string_view>
#include <utility>

namespace kelvora {

class SharedBytes {
 public:
  SharedBytes() : bytes_(g_bytes_new_static("", 0)) {}
  SharedBytes(std::string text) {  // NOLINT: implicit, a string is the common source
    auto* owned = new std::string(std::move(text));
    bytes_ = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned);
  }
  SharedBytes(const char* text) : SharedBytes(std::string(text)) {}  // NOLINT: as above
  // Takes over the caller's reference.
  static SharedBytes adopt(GBytes* bytes) { return SharedBytes(bytes); }

  SharedBytes(const SharedBytes& other) : bytes_(g_bytes_ref(other.bytes_)) {}
  SharedBytes(SharedBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
  SharedBytes& operator=(SharedBytes other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~SharedBytes() {
    if (bytes_) g_bytes_unref(bytes_);
  }

  GBytes* get() const { return bytes_; }  // borrowed
  std::size_t size() const { return g_bytes_get_size(bytes_); }
  std::string_view view() const {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes_, &size);
    return {static_cast<const char*>(data), size};
  }

 private:
  explicit SharedBytes(GBytes* bytes) : bytes_(bytes) {}
  GBytes* bytes_ = nullptr;
};

}  // namespace kelvora
