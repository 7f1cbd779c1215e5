#include "core/files/replacement_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace kelvora {
namespace {

// ".<name>.<8 random hex digits>.tmp": hidden, and unlikely to be any file the user keeps.
std::filesystem::path temporaryName(const std::filesystem::path& target) {
  std::uint32_t bits = 0;
  while (getrandom(&bits, sizeof bits, 0) != sizeof bits) {
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", bits);
  return target.parent_path() / ("." + target.filename().string() + suffix);
}

// Copies `from` into `to` from their starts, in the kernel where it can.
int copyAll(int from, int to) {
  for (;;) {
    const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) return 0;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;  // not across these file systems: copy it by hand
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
  }
}

int syncFolder(const std::filesystem::path& folder) {
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  return fsync(dir.get()) == 0 ? 0 : errno;
}

}  // namespace

std::variant<ReplacementFile, int> ReplacementFile::create(const std::filesystem::path& target,
                                                           bool keepExistingData) {
  UniqueFd old(open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (old) {
    if (fstat(old.get(), &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return EINVAL;  // a device or a pipe is not replaced by a file
  } else if (errno != ENOENT) {
    // ELOOP: a symbolic link. It is followed, so the file it names is the one replaced.
    if (errno != ELOOP) return errno;
    std::error_code error;
    auto resolved = std::filesystem::canonical(target, error);
    if (error) return error.value();
    return create(resolved, keepExistingData);
  }
  const mode_t mode = old ? (info.st_mode & 07777) : 0666;
  std::filesystem::path temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temporary = temporaryName(target);
    fd = UniqueFd(open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return errno;
  }
  if (!fd) return EEXIST;
  ReplacementFile replacement(target, temporary, std::move(fd));
  if (old) {
    // The umask applied at creation; the replacement keeps the old file's mode and owner.
    // An owner the app may not give away stays the app's (only root may change it).
    if (fchmod(replacement.fd(), mode) != 0) return errno;
    if (fchown(replacement.fd(), info.st_uid, info.st_gid) != 0 && errno != EPERM) return errno;
    if (keepExistingData) {
      // Back to non-blocking off: the descriptor is read to the end.
      fcntl(old.get(), F_SETFL, 0);
      if (int error = copyAll(old.get(), replacement.fd()); error != 0) return error;
    }
  }
  return replacement;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

int ReplacementFile::commit() {
  if (temporary_.empty()) return EBADF;
  int error = fsync(fd_.get()) == 0 ? 0 : errno;
  if (error == 0 && rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    discard();
    return error;
  }
  temporary_.clear();
  fd_.reset();
  // The rename itself is on disk only once the folder is; the file is in place either way.
  syncFolder(target_.parent_path());
  return 0;
}

void ReplacementFile::discard() {
  fd_.reset();
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace kelvora
