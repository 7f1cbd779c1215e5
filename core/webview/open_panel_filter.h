#pragma once
// The only kinds of file a page's file input is given, whatever the input asks for:
// JSON, PNG, JPEG, WebP and HEIC, by content type and by file-name suffix.
#include <array>
#include <string_view>

namespace kelvora {

inline constexpr std::array<std::string_view, 5> kOpenPanelMimeTypes = {
    "application/json", "image/png", "image/jpeg", "image/webp", "image/heic"};
// Suffixes of those types, matched in any case.
inline constexpr std::array<std::string_view, 7> kOpenPanelSuffixes = {
    "json", "png", "jpg", "jpeg", "jpe", "webp", "heic"};

// Whether a chosen file is of those kinds: its name ends in one of the suffixes, or its GIO
// content type (empty when unknown) is one of the types or a subtype. The dialog's filter
// only hides other files; a name typed into the dialog's location bar bypasses it, so the
// choice is checked again with the same rules before the page gets it.
bool isOpenPanelFile(std::string_view name, std::string_view contentType);

}  // namespace kelvora
