#pragma once
// Where the running bundle lies: the executable sits in <bundle>/bin, so the bundle is the
// parent of the folder holding it. Everything else is found relative to that root.
#include <filesystem>

namespace kelvora {

std::filesystem::path bundleRootForExecutable(const std::filesystem::path& executable);

// From /proc/self/exe; the empty path when the link cannot be read.
std::filesystem::path bundleRoot();

std::filesystem::path infoPlistPath(const std::filesystem::path& root);  // share/kelvora/Info.plist
std::filesystem::path pageFolderPath(const std::filesystem::path& root);  // share/kelvora/web
std::filesystem::path extensionsPath(const std::filesystem::path& root);  // lib/kelvora
std::filesystem::path iconsPath(const std::filesystem::path& root);       // share/icons

}  // namespace kelvora
