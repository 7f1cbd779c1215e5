#pragma once
// Where a file dialog opens: where the user works, never the process's working folder.
#include <filesystem>
#include <optional>

namespace kelvora {

struct StartFolderChoices {
  std::optional<std::filesystem::path> fileAtHand;   // the file the page named (startIn)
  std::optional<std::filesystem::path> namedFolder;  // a well-known folder the page named
  std::filesystem::path lastPicked;                  // the folder of the last file picked
  std::optional<std::filesystem::path> documents;    // the user's Documents folder (XDG)
  std::filesystem::path home;
};

// The first of: the folder of the file at hand, the named folder, the last picked folder,
// Documents, home, that exists as a folder now. None when not even home does: the dialog's
// own default then.
std::optional<std::filesystem::path> pickerStartFolder(const StartFolderChoices& choices);

}  // namespace kelvora
