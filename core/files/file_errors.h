#pragma once
// A failed file operation as the page's Promise rejects: a DOMException name, as browsers
// use them for handles and writers, and a message.
#include <string>
#include <string_view>

namespace kelvora {

struct FileError {
  std::string name;
  std::string message;
};

enum class FileAccess { Read, Write };

// `what` says what failed ("open", "write", ...), `code` is the errno it failed with.
FileError fileErrorFromErrno(int code, FileAccess access, std::string_view what);

}  // namespace kelvora
