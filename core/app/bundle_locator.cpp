/*
 * Finds the bundle's root from the running executable's link and builds the resource paths below
 * it by joining names, without checking that they exist.
 */
#include "core/app/bundle_locator.h"

#include <system_error>

namespace kelvora {

std::filesystem::path bundleRootForExecutable(const std::filesystem::path& executable) {
  // Drops the file name, then the "bin" folder: /opt/app/bin/tool gives /opt/app.
  return executable.parent_path().parent_path();
}

std::filesystem::path bundleRoot() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Callers must test for the empty path, since joining onto it gives relative paths such as
  // share/icons.
  if (error) return {};
  return bundleRootForExecutable(executable);
}

std::filesystem::path infoPlistPath(const std::filesystem::path& root) {
  return root / "share" / "kelvora" / "Info.plist";
}

std::filesystem::path pageFolderPath(const std::filesystem::path& root) {
  return root / "share" / "kelvora" / "web";
}

std::filesystem::path extensionsPath(const std::filesystem::path& root) {
  return root / "lib" / "kelvora";
}

std::filesystem::path iconsPath(const std::filesystem::path& root) {
  return root / "share" / "icons";
}

}  // namespace kelvora
