/*
 * Tries the candidate folders in order of preference and returns a copy of the first that is an
 * absolute path to an existing directory.
 */
#include "core/files/start_folder.h"

#include <initializer_list>
#include <system_error>

namespace kelvora {

std::optional<std::filesystem::path> pickerStartFolder(const StartFolderChoices& choices) {
  // Stands in for an absent choice: an empty path is not absolute, so the loop skips it.
  const std::filesystem::path none;
  const auto& orNone =
      [&](const std::optional<std::filesystem::path>& path) -> const std::filesystem::path& {
    return path ? *path : none;
  };
  const std::filesystem::path atHand =
      choices.fileAtHand ? choices.fileAtHand->parent_path() : none;
  for (const std::filesystem::path* folder :
       {&atHand, &orNone(choices.namedFolder), &choices.lastPicked, &orNone(choices.documents),
        &choices.home}) {
    // With an error code, is_directory answers false instead of throwing when a folder cannot be
    // examined.
    std::error_code error;
    if (folder->is_absolute() && std::filesystem::is_directory(*folder, error)) return *folder;
  }
  return std::nullopt;
}

}  // namespace kelvora
