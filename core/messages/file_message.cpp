/*
 * Turns file requests, replies and granted handles into GVariants and back, with a reply's
 * descriptor travelling beside it in a GUnixFDList. The encoders return floating variants. The
 * decoders check the whole type before unpacking, then copy the texts out, so a result does not
 * depend on the variant staying alive. A descriptor has one owner at each step: encoding hands it
 * from the reply to the list, and decoding gives the new reply a duplicate of its own.
 */
#include "core/messages/file_message.h"

#include <unistd.h>

namespace kelvora {
namespace {

// (from main frame, frame URL, operation, arguments)
constexpr char requestType[] = "(bmaysa{sv})";
// (error name, error message, handles, descriptor, size, last modified, type, writable)
constexpr char replyType[] = "(ssa(ss)mhtxss)";
constexpr char handlesType[] = "a(ss)";
// One picker entry for PNG files reads [('Images', [('image/png', ['.png'])])]: description, then
// each MIME type with its extensions.
constexpr char typesType[] = "a(sa(sas))";

// GVariant texts must be UTF-8; anything else is made so rather than refused or cut.
GVariant* text(const std::string& value) {
  // With an explicit length, an embedded NUL fails this check too, so c_str() below cannot cut the
  // text: "a\0b" travels as "a", U+FFFD, "b".
  if (g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
    return g_variant_new_string(value.c_str());
  g_autofree char* valid = g_utf8_make_valid(value.data(), static_cast<gssize>(value.size()));
  return g_variant_new_string(valid);
}

// Builds from the inside out: each inner builder is ended into a floating value that the outer one
// takes over through "@". Starting builders with a definite type lets empty lists be encoded as
// well.
GVariant* typesValue(const std::vector<PickerType>& types) {
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE(typesType));
  for (const PickerType& type : types) {
    GVariantBuilder accept;
    g_variant_builder_init(&accept, G_VARIANT_TYPE("a(sas)"));
    for (const auto& [mime, extensions] : type.accept) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const std::string& extension : extensions)
        g_variant_builder_add_value(&list, text(extension));
      g_variant_builder_add(&accept, "(@s@as)", text(mime), g_variant_builder_end(&list));
    }
    g_variant_builder_add(&all, "(@s@a(sas))", text(type.description),
                          g_variant_builder_end(&accept));
  }
  return g_variant_builder_end(&all);
}

// Reverses typesValue, keeping the order. The "&s" texts point into `value` and are copied; the
// inner iterators are newly allocated on each step, so both must be freed here.
std::vector<PickerType> typesOf(GVariant* value) {
  std::vector<PickerType> types;
  GVariantIter entries;
  g_variant_iter_init(&entries, value);
  const char* description = nullptr;
  GVariantIter* accept = nullptr;
  while (g_variant_iter_next(&entries, "(&sa(sas))", &description, &accept)) {
    PickerType type{description, {}};
    const char* mime = nullptr;
    GVariantIter* extensions = nullptr;
    while (g_variant_iter_next(accept, "(&sas)", &mime, &extensions)) {
      std::vector<std::string> list;
      const char* extension = nullptr;
      while (g_variant_iter_next(extensions, "&s", &extension)) list.emplace_back(extension);
      g_variant_iter_free(extensions);
      type.accept.emplace_back(mime, std::move(list));
    }
    g_variant_iter_free(accept);
    types.push_back(std::move(type));
  }
  return types;
}

// A missing key and one holding another type both give "", so after decoding an absent text and an
// empty one look the same.
std::string lookupText(GVariantDict* dict, const char* key) {
  const char* value = nullptr;
  return g_variant_dict_lookup(dict, key, "&s", &value) ? value : "";
}

bool lookupBoolean(GVariantDict* dict, const char* key) {
  gboolean value = FALSE;
  return g_variant_dict_lookup(dict, key, "b", &value) && value;
}

}  // namespace

GVariant* encodeFileRequest(const FileRequest& request) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Left out when empty; the decoder reads a missing entry as an empty list.
  if (!request.types.empty())
    g_variant_dict_insert_value(&args, "types", typesValue(request.types));
  g_variant_dict_insert(&args, "exclude-accept-all", "b", request.excludeAcceptAllOption);
  g_variant_dict_insert(&args, "multiple", "b", request.multiple);
  g_variant_dict_insert_value(&args, "suggested-name", text(request.suggestedName));
  g_variant_dict_insert_value(&args, "start-in", text(request.startIn));
  g_variant_dict_insert(&args, "user-activation", "b", request.userActivation);
  g_variant_dict_insert_value(&args, "token", text(request.token));
  g_variant_dict_insert(&args, "keep-existing-data", "b", request.keepExistingData);
  g_variant_dict_insert_value(&args, "writable", text(request.writable));
  // The URL keeps absent and empty apart: no URL becomes Nothing, an empty one an array of zero
  // bytes.
  GVariant* url = request.frameUrl
                      ? g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, request.frameUrl->data(),
                                                  request.frameUrl->size(), 1)
                      : nullptr;
  return g_variant_new("(b@may@s@a{sv})", request.fromMainFrame,
                       g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, url), text(request.operation),
                       g_variant_dict_end(&args));
}

std::optional<FileRequest> decodeFileRequest(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(requestType)))
    return std::nullopt;
  FileRequest request;
  gboolean mainFrame = FALSE;
  g_autoptr(GVariant) url = nullptr;
  const char* operation = nullptr;
  g_autoptr(GVariant) args = nullptr;
  // The type check above is what makes this format string fit. For Nothing, "m@ay" sets `url` to
  // null.
  g_variant_get(parameters, "(bm@ay&s@a{sv})", &mainFrame, &url, &operation, &args);
  request.fromMainFrame = mainFrame;
  if (url) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(url, &size, 1));
    // For an empty array GLib returns a null pointer, which std::string must not be given.
    request.frameUrl = std::string(data ? data : "", size);
  }
  request.operation = operation;
  g_auto(GVariantDict) dict;
  g_variant_dict_init(&dict, args);
  g_autoptr(GVariant) types =
      g_variant_dict_lookup_value(&dict, "types", G_VARIANT_TYPE(typesType));
  if (types) request.types = typesOf(types);
  request.excludeAcceptAllOption = lookupBoolean(&dict, "exclude-accept-all");
  request.multiple = lookupBoolean(&dict, "multiple");
  request.suggestedName = lookupText(&dict, "suggested-name");
  request.startIn = lookupText(&dict, "start-in");
  request.userActivation = lookupBoolean(&dict, "user-activation");
  request.token = lookupText(&dict, "token");
  request.keepExistingData = lookupBoolean(&dict, "keep-existing-data");
  request.writable = lookupText(&dict, "writable");
  return request;
}

// The move constructor runs through here too, with `fd` still at its default -1, so nothing is
// closed then. Otherwise the old descriptor is closed before the new one is taken, and `other` is
// left with -1 so that its destructor cannot close what moved. Without the self-check, a reply
// moved onto itself would lose its descriptor.
FileReply& FileReply::operator=(FileReply&& other) noexcept {
  if (this == &other) return *this;
  if (fd >= 0) close(fd);
  errorName = std::move(other.errorName);
  errorMessage = std::move(other.errorMessage);
  handles = std::move(other.handles);
  fd = std::exchange(other.fd, -1);
  size = other.size;
  lastModified = other.lastModified;
  type = std::move(other.type);
  writable = std::move(other.writable);
  return *this;
}

FileReply::~FileReply() {
  if (fd >= 0) close(fd);
}

FileReply FileReply::failure(std::string name, std::string message) {
  FileReply reply;
  reply.errorName = std::move(name);
  reply.errorMessage = std::move(message);
  return reply;
}

GVariant* encodeGrantedHandles(const std::vector<GrantedHandle>& handles) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE(handlesType));
  for (const GrantedHandle& handle : handles)
    g_variant_builder_add(&builder, "(@s@s)", text(handle.token), text(handle.name));
  return g_variant_builder_end(&builder);
}

std::optional<std::vector<GrantedHandle>> decodeGrantedHandles(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(handlesType)))
    return std::nullopt;
  std::vector<GrantedHandle> handles;
  GVariantIter iter;
  g_variant_iter_init(&iter, parameters);
  const char* token = nullptr;
  const char* name = nullptr;
  while (g_variant_iter_next(&iter, "(&s&s)", &token, &name)) handles.push_back({token, name});
  return handles;
}

GVariant* encodeFileReply(FileReply& reply, GUnixFDList** fds) {
  *fds = nullptr;
  GVariant* index = nullptr;
  if (reply.fd >= 0) {
    *fds = g_unix_fd_list_new();
    const int at = g_unix_fd_list_append(*fds, reply.fd, nullptr);  // duplicates it
    // The list holds its own duplicate, so this one is closed at once, and the -1 left behind
    // keeps the destructor from closing it again.
    close(std::exchange(reply.fd, -1));
    if (at >= 0) index = g_variant_new_handle(at);
  }
  // The variant carries only the position in the list, 0 here because the list is new. The casts
  // give "t" and "x" the 64-bit arguments that variadic calls cannot convert to by themselves.
  return g_variant_new("(@s@s@a(ss)@mhtx@s@s)", text(reply.errorName), text(reply.errorMessage),
                       encodeGrantedHandles(reply.handles),
                       g_variant_new_maybe(G_VARIANT_TYPE_HANDLE, index),
                       static_cast<guint64>(reply.size), static_cast<gint64>(reply.lastModified),
                       text(reply.type), text(reply.writable));
}

std::optional<FileReply> decodeFileReply(GVariant* parameters, GUnixFDList* fds) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(replyType)))
    return std::nullopt;
  FileReply reply;
  const char *name = nullptr, *message = nullptr, *type = nullptr, *writable = nullptr;
  g_autoptr(GVariant) handles = nullptr;
  g_autoptr(GVariant) index = nullptr;
  guint64 size = 0;
  gint64 lastModified = 0;
  g_variant_get(parameters, "(&s&s@a(ss)m@htx&s&s)", &name, &message, &handles, &index, &size,
                &lastModified, &type, &writable);
  reply.errorName = name;
  reply.errorMessage = message;
  // Cannot be none: the check of the whole reply has already fixed this part's type.
  reply.handles = *decodeGrantedHandles(handles);
  reply.size = size;
  reply.lastModified = lastModified;
  reply.type = type;
  reply.writable = writable;
  if (index) {
    const gint32 at = g_variant_get_handle(index);
    // The position must lie within the list that came along: with one descriptor only 0 passes,
    // and with no list none does.
    if (!fds || at < 0 || at >= g_unix_fd_list_get_length(fds)) return std::nullopt;
    // Returns a duplicate, so the list still closes its own copy; -1 means duplicating failed.
    reply.fd = g_unix_fd_list_get(fds, at, nullptr);
    if (reply.fd < 0) return std::nullopt;
  }
  // Moved into the optional, which leaves the local reply with -1 and nothing to close.
  return reply;
}

}  // namespace kelvora
