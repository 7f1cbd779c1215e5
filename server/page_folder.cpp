#include "server/page_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/request_target.h"

namespace kelvora {
namespace {

std::optional<std::string> realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool liesBelow(const std::string& path, const std::string& folder) {
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

OpenAttempt regularFile(UniqueFd fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)}};
}

OpenAttempt failedOpen(int error) { return {std::nullopt, error == EMFILE || error == ENFILE}; }

}  // namespace

PageFolder::PageFolder(const std::filesystem::path& root)
    : root_(standardise(std::filesystem::absolute(root).string())),
      realRoot_(realPathOf(root_)),
      rootFd_(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

std::optional<std::string> PageFolder::realRoot() const {
  if (realRoot_) return realRoot_;
  return realPathOf(root_);
}

OpenAttempt PageFolder::open(const std::string& path) const {
  // A decoded "%00" cannot be part of a file name.
  if (path.find('\0') != std::string::npos) return {};
  const std::string prefix = root_ == "/" ? root_ : root_ + "/";
  if (rootFd_ && path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
    // The kernel refuses any step out of the folder, through ".." in a link or an absolute
    // link, with EXDEV.
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, rootFd_.get(), path.c_str() + prefix.size(), &how, sizeof how)));
    if (fd) return regularFile(std::move(fd));
    // Anything but a refused step (or a kernel or sandbox without openat2) is final.
    if (errno != EXDEV && errno != ENOSYS && errno != EPERM) return failedOpen(errno);
  }
  return openChecked(path);
}

OpenAttempt PageFolder::openChecked(const std::string& path) const {
  // Non-blocking so that a FIFO placed in the folder cannot stall the server on open.
  UniqueFd fd(::open(path.c_str(), kOpenFlags));
  if (!fd) return failedOpen(errno);

  const std::optional<std::string> folder = realRoot();
  if (!folder) return {};
  char real[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  const ssize_t length = ::readlink(link.c_str(), real, sizeof real);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof real) return {};
  if (!liesBelow(std::string(real, static_cast<std::size_t>(length)), *folder)) return {};
  return regularFile(std::move(fd));
}

}  // namespace kelvora
