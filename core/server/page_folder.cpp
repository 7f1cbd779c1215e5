#include "core/server/page_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/server/request_target.h"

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
// Enough for every file of a page; each one kept costs a descriptor.
constexpr std::size_t kKeptOpen = 64;

// The opened file when it is a regular one; `info` then describes it.
OpenAttempt regularFile(UniqueFd fd, struct stat& info) {
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {OpenedFile{std::make_shared<const UniqueFd>(std::move(fd)),
                     static_cast<std::uint64_t>(info.st_size)}};
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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
  struct stat info {};
  if (!rootFd_ || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
    return openChecked(path, info);
  std::string relative = path.substr(prefix.size());

  // Where the path leads now. A file kept open is only used when it is that very file: it was
  // opened beneath the folder, so a link swapped in since cannot lead anywhere else.
  struct stat now {};
  if (::fstatat(rootFd_.get(), relative.c_str(), &now, 0) == 0 && S_ISREG(now.st_mode)) {
    for (const KeptOpen& file : kept_) {
      if (file.relative == relative && file.device == now.st_dev && file.inode == now.st_ino &&
          sameTime(file.changed, now.st_ctim)) {
        return {OpenedFile{file.fd, static_cast<std::uint64_t>(now.st_size)}};
      }
    }
  }

  // The kernel refuses any step out of the folder, through ".." in a link or an absolute
  // link, with EXDEV.
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(
      static_cast<int>(::syscall(SYS_openat2, rootFd_.get(), relative.c_str(), &how, sizeof how)));
  if (fd) return keep(std::move(relative), regularFile(std::move(fd), info), info);
  // Anything but a refused step (or a kernel or sandbox without openat2) is final.
  if (errno != EXDEV && errno != ENOSYS && errno != EPERM) return keep({}, failedOpen(errno), info);
  OpenAttempt checked = openChecked(path, info);
  return keep(std::move(relative), std::move(checked), info);
}

OpenAttempt PageFolder::keep(std::string relative, OpenAttempt opened,
                             const struct stat& info) const {
  if (opened.outOfDescriptors) {
    // Give back what is only kept for speed; the request is tried again.
    kept_.clear();
    return opened;
  }
  if (!opened.file) return opened;
  KeptOpen file{std::move(relative), info.st_dev, info.st_ino, info.st_ctim, opened.file->fd};
  for (KeptOpen& old : kept_) {
    if (old.relative == file.relative) {
      old = std::move(file);
      return opened;
    }
  }
  if (kept_.size() < kKeptOpen) {
    kept_.push_back(std::move(file));
  } else {
    kept_[nextToReplace_] = std::move(file);
    nextToReplace_ = (nextToReplace_ + 1) % kKeptOpen;
  }
  return opened;
}

OpenAttempt PageFolder::openChecked(const std::string& path, struct stat& info) const {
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
  return regularFile(std::move(fd), info);
}

}  // namespace kelvora
