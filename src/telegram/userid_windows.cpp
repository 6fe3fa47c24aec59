#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "telegram/userid.h"
#include "telegram/userid_files.h"

namespace zentora::telegram::detail {
namespace {

namespace fs = std::filesystem;

base::Error osError(std::string_view op, const fs::path& path, const std::error_code& err) {
  return base::Error::Plain(std::string(op) + " " + path.string() + ": " + err.message());
}

}  // namespace

// The folders inherit the rights of the user's own application-data folder,
// which only that user (and the administrators) can read.
base::Status makeFolders(const fs::path& dir) {
  std::error_code err;
  if (fs::create_directories(dir, err); err) {
    return base::Fail(osError("mkdir", dir, err));
  }
  if (!fs::is_directory(dir, err)) {
    return base::Fail(osError("mkdir", dir, err ? err : std::make_error_code(std::errc::not_a_directory)));
  }
  return base::Ok();
}

base::Result<std::optional<std::string>> readWholeFile(const fs::path& path) {
  std::error_code err;
  if (!fs::exists(path, err)) {
    if (err) {
      return base::Fail(osError("open", path, err));
    }
    return std::optional<std::string>();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Fail(osError("open", path, std::make_error_code(std::errc::io_error)));
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return base::Fail(osError("read", path, std::make_error_code(std::errc::io_error)));
  }
  return std::optional<std::string>(std::move(data));
}

base::Status writeWholeFile(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return base::Fail(osError("open", path, std::make_error_code(std::errc::io_error)));
  }
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) {
    return base::Fail(osError("write", path, std::make_error_code(std::errc::io_error)));
  }
  return base::Ok();
}

// Windows names the folder in APPDATA, which the caller reads first; there is
// no user database to ask besides the profile folder.
std::optional<std::string> homeFromSystem() {
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') {
    return std::string(profile);
  }
  return std::nullopt;
}

base::Status systemRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ULONG n = out.size() > 0x10000 ? 0x10000 : static_cast<ULONG>(out.size());
    if (const NTSTATUS rc = BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        rc < 0) {
      return base::Fail(base::Error::Plain("BCryptGenRandom failed"));
    }
    out = out.subspan(n);
  }
  return base::Ok();
}

}  // namespace zentora::telegram::detail
