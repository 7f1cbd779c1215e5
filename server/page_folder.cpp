#include "server/page_folder.h"

#include <fcntl.h>
#include <limits.h>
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

}  // namespace

PageFolder::PageFolder(const std::filesystem::path& root)
    : root_(standardise(std::filesystem::absolute(root).string())), realRoot_(realPathOf(root_)) {}

std::optional<std::string> PageFolder::realRoot() const {
  if (realRoot_) return realRoot_;
  return realPathOf(root_);
}

std::optional<OpenedFile> PageFolder::open(const std::string& path) const {
  // A decoded "%00" cannot be part of a file name.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // Non-blocking so that a FIFO placed in the folder cannot stall the server on open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  const std::optional<std::string> folder = realRoot();
  if (!folder) return std::nullopt;
  char real[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  const ssize_t length = ::readlink(link.c_str(), real, sizeof real);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof real) return std::nullopt;
  if (!liesBelow(std::string(real, static_cast<std::size_t>(length)), *folder)) return std::nullopt;

  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace kelvora
