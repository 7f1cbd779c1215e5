#pragma once
// The folder the server serves, and the one way files are opened from it.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/unique_fd.h"

namespace kelvora {

struct OpenedFile {
  // Shared with the folder's table of open files: read it at explicit offsets only.
  std::shared_ptr<const UniqueFd> fd;
  std::uint64_t size = 0;  // as the file is now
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
  //
  // Files opened before are kept open and used again while the path still leads to the same
  // file, unchanged in its metadata (device, inode, change time: a replaced, renamed, deleted
  // or re-permissioned file is opened anew), so every answer is what opening it now would
  // give. One thread only.
  OpenAttempt open(const std::string& path) const;

 private:
  struct KeptOpen {
    std::string relative;
    dev_t device;
    ino_t inode;
    timespec changed;
    std::shared_ptr<const UniqueFd> fd;
  };

  std::optional<std::string> realRoot() const;
  OpenAttempt openChecked(const std::string& path, struct stat& info) const;
  // Remembers a file just opened (described by `info`) for the next request of `relative`.
  OpenAttempt keep(std::string relative, OpenAttempt opened, const struct stat& info) const;

  std::string root_;
  std::optional<std::string> realRoot_;
  UniqueFd rootFd_;  // the folder itself, for opens that the kernel keeps beneath it
  mutable std::vector<KeptOpen> kept_;
  mutable std::size_t nextToReplace_ = 0;
};

}  // namespace kelvora
