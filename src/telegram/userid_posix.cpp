#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "telegram/userid.h"
#include "telegram/userid_files.h"

namespace zentora::telegram::detail {
namespace {

namespace fs = std::filesystem;

base::Error osError(std::string_view op, const fs::path& path, int err) {
  return base::Error::Plain(std::string(op) + " " + path.string() + ": " +
                            std::error_code(err, std::generic_category()).message());
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Closes now and reports the result, since a failed close can lose written data.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

base::Status makeFolders(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? base::Ok() : base::Fail(osError("mkdir", dir, ENOTDIR));
  }
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto ok = makeFolders(parent); !ok) {
      return ok;
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    // Someone else may have made it in between.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return base::Ok();
    }
    return base::Fail(osError("mkdir", dir, err));
  }
  return base::Ok();
}

base::Result<std::optional<std::string>> readWholeFile(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) {
      return std::optional<std::string>();
    }
    return base::Fail(osError("open", path, err));
  }
  std::string data;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return base::Fail(osError("read", path, errno));
    }
    if (n == 0) {
      break;
    }
    data.append(buf.data(), static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(data));
}

base::Status writeWholeFile(const fs::path& path, std::string_view data) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return base::Fail(osError("open", path, errno));
  }
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return base::Fail(osError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd.Close() != 0) {
    return base::Fail(osError("close", path, errno));
  }
  return base::Ok();
}

std::optional<std::string> homeFromSystem() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

base::Status systemRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return base::Fail(
          base::Error::Plain("getrandom: " + std::error_code(errno, std::generic_category()).message()));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

}  // namespace zentora::telegram::detail
