#pragma once
// The folder the server serves, and the one way files are opened from it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/unique_fd.h"

namespace kelvora {

struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

struct OpenAttempt {
  std::optional<OpenedFile> file;
  // Nothing is wrong with the file: the process had no descriptor free. Worth another try
  // once connections have closed; not an answer for the client.
  bool outOfDescriptors = false;
};

class PageFolder {
 public:
  // `root` is made absolute and standardised; its real location (symbolic links resolved)
  // is looked up now, or on each open while the folder does not exist.
  explicit PageFolder(const std::filesystem::path& root);

  // Standardised absolute path of the folder; request paths are confined against it.
  const std::string& root() const { return root_; }

  // Opens the regular file at a standardised path. Fails for anything else (missing,
  // directory, FIFO or device, no permission) and for a file whose real location lies outside
  // the folder's real location, so a symbolic link inside the folder cannot lead out of it.
  // The check is made on the opened file itself, so a link swapped in meanwhile cannot
  // slip past it. Files reached without leaving the folder, even through links, are opened
  // in one step; only links that are absolute or climb out take the slower check.
  OpenAttempt open(const std::string& path) const;

 private:
  std::optional<std::string> realRoot() const;
  OpenAttempt openChecked(const std::string& path) const;

  std::string root_;
  std::optional<std::string> realRoot_;
  UniqueFd rootFd_;  // the folder itself, for opens that the kernel keeps beneath it
};

}  // namespace kelvora
