/*
 * Turns an errno into a DOMException name and a message that joins what failed with the system's
 * text for the code.
 */
#include "core/files/file_errors.h"

#include <cerrno>
#include <cstring>

namespace kelvora {

FileError fileErrorFromErrno(int code, FileAccess access, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += std::strerror(code);
  const char* name = nullptr;
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      name = "NotFoundError";
      break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      name = "QuotaExceededError";
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      // The direction decides the name: EACCES gives NoModificationAllowedError for a write but
      // NotReadableError for a read.
      name = access == FileAccess::Write ? "NoModificationAllowedError" : "NotReadableError";
      break;
    case EISDIR:
      name = "TypeMismatchError";
      break;
    default:
      name = access == FileAccess::Write ? "InvalidStateError" : "NotReadableError";
      break;
  }
  return {name, std::move(message)};
}

}  // namespace kelvora
