/*
 * Serves the environment, folder and home lookups through POSIX calls, where names are bytes and
 * pass through unconverted. Failures come back as a Status or an empty optional; those of folders
 * and files carry the system's text for the error number. Ownership checks and the home lookup
 * both go by the effective user id, the one new files belong to.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "base/env.h"

namespace zentora::base {

std::optional<std::string> GetEnv(std::string_view name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): only SetEnv writes, and not while others read
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  // Copied, because a later change of the environment may invalidate the pointer getenv gave.
  return std::string(value);
}

Status SetEnv(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): callers keep other threads away
  const int rc = value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
  // Removing a variable that is not set succeeds; an empty name or one holding '=' fails.
  if (rc != 0) {
    return Fail(Errorf("не удалось изменить переменную окружения %s", key.c_str()));
  }
  return Ok();
}

namespace {

Error mkdirError(const std::filesystem::path& dir, int err) {
  return Error::Plain("mkdir " + dir.string() + ": " +
                      std::error_code(err, std::generic_category()).message());
}

}  // namespace

// Climbs to the nearest existing ancestor, then makes folders on the way back: with only "a"
// present, "a/b/c" first makes "a/b", then itself.
Status MakeFolders(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Ok() : Fail(mkdirError(dir, ENOTDIR));
  }
  const std::filesystem::path parent = dir.parent_path();
  // A single relative name has an empty parent and the root is its own parent; the recursion has
  // to stop at both.
  if (!parent.empty() && parent != dir) {
    if (auto ok = MakeFolders(parent); !ok) {
      return ok;
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Saved at once, since the stat below may overwrite errno.
    const int err = errno;
    // Someone else may have made it in between.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A trailing slash ends here too: the parent of "a/b/" is "a/b", which the recursion has
      // just made.
      return Ok();
    }
    return Fail(mkdirError(dir, err));
  }
  return Ok();
}

Status CheckPrivate(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    return Fail(Error::Plain("stat " + path.string() + ": " +
                             std::error_code(err, std::generic_category()).message()));
  }
  if (st.st_uid != ::geteuid()) {
    return Fail(Error::Plain(path.string() + " belongs to another user"));
  }
  // Only write bits count: mode 0644 passes, 0664 does not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Fail(Error::Plain(path.string() + " is writable by other users"));
  }
  return Ok();
}

std::optional<std::string> HomeFromSystem() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit. If the buffer proves too small, the lookup fails and
  // the result is empty.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // The user whose rights the files are made with.
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  // pw_dir points into buf, so the text is copied before buf is freed.
  return std::string(found->pw_dir);
}

}  // namespace zentora::base
