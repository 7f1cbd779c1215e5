#pragma once
// What the page's file pickers, handles and writers ask of the app, and the answers. The
// extension fills in the frame facts from the engine's own frame object; the page supplies
// only the arguments. Paths never travel: a file is named by the token the app handed out.
#include <gio/gunixfdlist.h>
#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora {

// One entry of a picker's `types`: a description and, per MIME type (wildcards such as
// "image/*" allowed), the file-name extensions it stands for, each with its leading dot.
struct PickerType {
  std::string description;
  std::vector<std::pair<std::string, std::vector<std::string>>> accept;
};

// The operations, by name.
namespace file_ops {
inline constexpr char kOpenPicker[] = "open-picker";
inline constexpr char kSavePicker[] = "save-picker";
inline constexpr char kRead[] = "read";  // a handle's bytes, as a descriptor
inline constexpr char kCreateWritable[] = "create-writable";
inline constexpr char kCloseWritable[] = "close-writable";  // flush and put in place
inline constexpr char kAbortWritable[] = "abort-writable";
inline constexpr char kTakeLaunch[] = "take-launch";  // the page's launch consumer is set
}  // namespace file_ops

struct FileRequest {
  bool fromMainFrame = false;
  std::optional<std::string> frameUrl;
  std::string operation;

  // Pickers.
  std::vector<PickerType> types;
  bool excludeAcceptAllOption = false;
  bool multiple = false;
  std::string suggestedName;
  std::string startIn;          // a handle's token, a well-known folder's name, or empty
  bool userActivation = false;  // the frame's transient activation when the page called
  // Handles and writers.
  std::string token;
  bool keepExistingData = false;
  std::string writable;
};

struct GrantedHandle {
  std::string token;
  std::string name;
};

struct FileReply {
  // A DOMException name and message; both empty on success.
  std::string errorName;
  std::string errorMessage;
  std::vector<GrantedHandle> handles;  // pickers and launches
  // read: the file; create-writable: the temporary file to write. -1 when none. The reply
  // owns it until encoded or taken.
  int fd = -1;
  std::uint64_t size = 0;
  std::int64_t lastModified = 0;  // milliseconds since 1970
  std::string type;               // read: the MIME type
  std::string writable;           // create-writable: what close and abort name

  FileReply() = default;
  FileReply(FileReply&& other) noexcept { *this = std::move(other); }
  FileReply& operator=(FileReply&& other) noexcept;
  ~FileReply();
  static FileReply failure(std::string name, std::string message);
};

inline constexpr char fileRequestName[] = "kelvora.file-request";
inline constexpr char fileReplyName[] = "kelvora.file-reply";
// From the app to the page: files the app was launched with; parameters as for a reply's
// handles.
inline constexpr char launchFilesName[] = "kelvora.launch-files";

GVariant* encodeFileRequest(const FileRequest& request);
std::optional<FileRequest> decodeFileRequest(GVariant* parameters);

// The reply's descriptor (if any) goes into `*fds` (a new list), and the reply keeps none.
GVariant* encodeFileReply(FileReply& reply, GUnixFDList** fds);
// Takes the descriptor out of `fds`; the reply owns it.
std::optional<FileReply> decodeFileReply(GVariant* parameters, GUnixFDList* fds);

GVariant* encodeGrantedHandles(const std::vector<GrantedHandle>& handles);
std::optional<std::vector<GrantedHandle>> decodeGrantedHandles(GVariant* parameters);

}  // namespace kelvora
