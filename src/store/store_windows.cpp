#include <cstdlib>
#include <system_error>

#include "store/store.h"

namespace zentora::store {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace

// Read as UTF-16: a user name outside the system's code page (a Cyrillic one
// on an English system) would not survive the narrow environment.
base::Result<fs::path> DefaultPath() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0' || !fs::path(local).is_absolute()) {
    return base::Fail(
        base::Error::Plain("не удалось определить папку данных: %LOCALAPPDATA% is not defined"));
  }
  return (fs::path(local) / L"Zentora" / kFileName).lexically_normal();
}

namespace detail {

// The folders inherit the rights of the user's own local application-data
// folder, which only that user (and the administrators) can read.
base::Status prepareFolder(const fs::path& dir) {
  std::error_code err;
  fs::create_directories(dir, err);
  if (!err && !fs::is_directory(dir, err) && !err) {
    err = std::make_error_code(std::errc::not_a_directory);
  }
  if (err) {
    return base::Fail(base::Error::Plain(base::Format("mkdir %s: %s", utf8(dir), err.message())));
  }
  return base::Ok();
}

}  // namespace detail
}  // namespace zentora::store
