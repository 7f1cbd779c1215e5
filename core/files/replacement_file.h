#pragma once
// A file's new content, written beside it and put in its place in one step: a temporary
// file in the same folder, flushed to disk and renamed over the file, then the folder
// flushed. Until `commit` succeeds the file is untouched; a failed or dropped replacement
// removes its temporary file.
#include "core/base/unique_fd.h"

#include <filesystem>
#include <variant>

namespace kelvora {

class ReplacementFile {
 public:
  // A temporary file beside `target` with the target's mode and owner (a new file gets the
  // usual 0666 less the umask), holding a copy of the target's bytes when `keepExistingData`
  // (none when there is no target yet). The errno of the first failure otherwise; nothing
  // is left behind then.
  static std::variant<ReplacementFile, int> create(const std::filesystem::path& target,
                                                   bool keepExistingData);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ~ReplacementFile() { discard(); }

  // Read-write descriptor of the temporary file, for the writer.
  int fd() const { return fd_.get(); }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // Flushes the temporary file and renames it over the target: 0, or the errno of the
  // failure, after which the target is as it was and the temporary file gone. Once only.
  int commit();
  // Removes the temporary file; nothing happens to the target.
  void discard();

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}
  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once committed or discarded
  UniqueFd fd_;
};

}  // namespace kelvora
