#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "base/env.h"
#include "base/scope_exit.h"
#include "telegram/userid.h"
#include "telegram/userid_files.h"

namespace zentora::telegram::detail {
namespace {

namespace fs = std::filesystem;

base::Error osError(std::string_view op, const fs::path& path, const std::error_code& err) {
  return base::Error::Plain(std::string(op) + " " + base::PathToUtf8(path) + ": " + err.message());
}

base::Error lastError(std::string_view op, const fs::path& path) {
  return osError(op, path, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

base::Error notPlainFile(const fs::path& path) {
  return base::Error::Plain("open " + base::PathToUtf8(path) + ": not a plain file");
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) {
      ::CloseHandle(h_);
    }
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now and reports the result, since a failed close can lose written data.
  bool Close() {
    const BOOL ok = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE h_;
};

}  // namespace

// Who may write into a folder is told by its access list, which it inherits
// from the user's own profile; there are no mode bits to judge it by.
base::Result<std::optional<std::string>> readFileStart(const fs::path& path, std::size_t limit) {
  // A reparse point (a link, a junction) is opened as itself, never followed.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return base::Fail(osError("open", path, std::error_code(static_cast<int>(err), std::system_category())));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || ::GetFileInformationByHandle(file.get(), &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return base::Fail(notPlainFile(path));
  }
  std::string data;
  std::string buf(4096, '\0');
  while (data.size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min(buf.size(), limit - data.size()));
    DWORD got = 0;
    if (::ReadFile(file.get(), buf.data(), want, &got, nullptr) == 0) {
      return base::Fail(lastError("read", path));
    }
    if (got == 0) {
      break;
    }
    data.append(buf.data(), got);
  }
  return std::optional<std::string>(std::move(data));
}

base::Status replaceFile(const fs::path& path, std::string_view data) {
  std::array<std::uint8_t, 8> random{};
  if (auto ok = systemRandom(random); !ok) {
    return ok;
  }
  std::wstring suffix = L".";
  for (const std::uint8_t b : random) {
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    suffix.push_back(kHex[b >> 4]);
    suffix.push_back(kHex[b & 0x0F]);
  }
  fs::path temp = path;
  temp += suffix;
  // CREATE_NEW never opens what is already there, a reparse point included.
  Handle file(
      ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return base::Fail(lastError("create", temp));
  }
  bool moved = false;
  const base::ScopeExit dropTemp([&] {
    if (!moved) {
      ::DeleteFileW(temp.c_str());
    }
  });
  while (!data.empty()) {
    const DWORD want = data.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (::WriteFile(file.get(), data.data(), want, &wrote, nullptr) == 0) {
      return base::Fail(lastError("write", temp));
    }
    data.remove_prefix(wrote);
  }
  // On the disk before the name points at it: a crash then leaves the old file or the new, whole.
  if (::FlushFileBuffers(file.get()) == 0) {
    return base::Fail(lastError("flush", temp));
  }
  if (!file.Close()) {
    return base::Fail(lastError("close", temp));
  }
  // Replaces a link in the file's place as a name; its target is left alone.
  if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    return base::Fail(lastError("rename", path));
  }
  moved = true;
  return base::Ok();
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
