#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/scope_exit.h"
#include "telegram/userid.h"
#include "telegram/userid_files.h"

namespace zentora::telegram::detail {
namespace {

namespace fs = std::filesystem;

base::Error osError(std::string_view op, const fs::path& path, int err) {
  return base::Error::Plain(std::string(op) + " " + path.string() + ": " +
                            std::error_code(err, std::generic_category()).message());
}

base::Error notPlainFile(const fs::path& path) {
  return base::Error::Plain("open " + path.string() + ": not a plain file");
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

base::Result<std::optional<std::string>> readFileStart(const fs::path& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come;
  // whatever is not a plain file is then refused before anything is read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) {
      return std::optional<std::string>();
    }
    if (err == ELOOP) {
      return base::Fail(notPlainFile(path));
    }
    return base::Fail(osError("open", path, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return base::Fail(osError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return base::Fail(notPlainFile(path));
  }
  std::string data;
  std::array<char, 4096> buf{};
  while (data.size() < limit) {
    const ssize_t n = ::read(fd.get(), buf.data(), std::min(buf.size(), limit - data.size()));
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

base::Status replaceFile(const fs::path& path, std::string_view data) {
  const fs::path dir = path.parent_path();
  // mkostemp creates with O_EXCL, which never follows a link, and with owner-only rights.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return base::Fail(osError("create", temp, errno));
  }
  bool renamed = false;
  const base::ScopeExit dropTemp([&] {
    if (!renamed) {
      ::unlink(temp.c_str());
    }
  });
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return base::Fail(osError("write", temp, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // On the disk before the name points at it: a crash then leaves the old file or the new, whole.
  if (::fsync(fd.get()) != 0) {
    return base::Fail(osError("fsync", temp, errno));
  }
  if (fd.Close() != 0) {
    return base::Fail(osError("close", temp, errno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return base::Fail(osError("rename", path, errno));
  }
  renamed = true;
  // The rename itself lasts only once the folder is on the disk too.
  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    return base::Fail(osError("open", dir, errno));
  }
  // Some file systems cannot sync a folder at all (EINVAL); there is nothing more to do then.
  if (::fsync(folder.get()) != 0 && errno != EINVAL) {
    return base::Fail(osError("fsync", dir, errno));
  }
  return base::Ok();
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
