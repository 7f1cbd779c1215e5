#pragma once
// The files the user picked in a native dialog during this run, each under a random token
// that the page holds instead of a path. A token reaches exactly the one file it was granted
// for, nothing else; the table lives as long as the app.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// 128 bits from the kernel's random source as 32 hex digits: a name that cannot be guessed,
// only handed out (handles, writers).
std::string newRandomToken();

class FileHandleTable {
 public:
  // The token for `path` (absolute): the one it already has, or a new one. One file, one
  // token, so two handles to the same file compare equal by token alone.
  std::string grant(const std::filesystem::path& path);
  std::optional<std::filesystem::path> find(std::string_view token) const;

  // The folder of the file last picked in a dialog, where the next dialog starts; empty
  // before the first.
  const std::filesystem::path& lastFolder() const { return lastFolder_; }
  void picked(const std::filesystem::path& path) { lastFolder_ = path.parent_path(); }

 private:
  std::map<std::string, std::filesystem::path, std::less<>> paths_;
  std::map<std::filesystem::path, std::string> tokens_;
  std::filesystem::path lastFolder_;
};

}  // namespace kelvora
