// The C runtime's narrow environment holds the ANSI code page's bytes, in
// which most user names cannot even be written; the wide one is the system's own.
#include <windows.h>

#include <string>
#include <system_error>

#include "base/env.h"

namespace zentora::base {
namespace {

// A name or value as UTF-16; a NUL inside would end it early, so it is refused.
std::optional<std::wstring> wide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return PathFromUtf8(text).native();
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  const auto key = wide(name);
  if (!key || key->empty()) {
    return std::nullopt;
  }
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(key->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return PathToUtf8(std::filesystem::path(value));
    }
    value.resize(n);  // n counts the terminating NUL here
  }
}

Status SetEnv(std::string_view name, const std::optional<std::string>& value) {
  const auto key = wide(name);
  const auto text = value ? wide(*value) : std::optional<std::wstring>();
  if (!key || (value && !text)) {
    return Fail(Errorf("переменная окружения %s: в тексте есть символ NUL", std::string(name)));
  }
  // The C runtime keeps a copy of the environment of its own (which getenv and
  // _wgetenv read); _wputenv_s changes both it and the system's.
  if (::_wputenv_s(key->c_str(), text ? text->c_str() : L"") != 0) {
    return Fail(Errorf("не удалось изменить переменную окружения %s", std::string(name)));
  }
  if (text && text->empty() && ::SetEnvironmentVariableW(key->c_str(), L"") == 0) {
    return Fail(Errorf("не удалось изменить переменную окружения %s", std::string(name)));
  }
  return Ok();
}

Status MakeFolders(const std::filesystem::path& dir) {
  const auto failed = [&](const std::error_code& err) {
    return Fail(Error::Plain("mkdir " + PathToUtf8(dir) + ": " + err.message()));
  };
  std::error_code err;
  if (std::filesystem::create_directories(dir, err); err) {
    return failed(err);
  }
  if (!std::filesystem::is_directory(dir, err)) {
    return failed(err ? err : std::make_error_code(std::errc::not_a_directory));
  }
  return Ok();
}

// Nothing to check: see the header.
Status CheckPrivate(const std::filesystem::path& /*path*/) {
  return Ok();
}

// No user database to ask besides the profile folder.
std::optional<std::string> HomeFromSystem() {
  if (auto profile = GetEnv("USERPROFILE"); profile && !profile->empty()) {
    return profile;
  }
  return std::nullopt;
}

}  // namespace zentora::base
