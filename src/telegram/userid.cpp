#include "telegram/userid.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <system_error>
#include <vector>

#include "telegram/json_member.h"

namespace zentora::telegram {
namespace {

namespace fs = std::filesystem;

const std::regex& userIDPattern() {
  static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return pattern;
}

// Compiled while the program starts rather than on the first star.
[[maybe_unused]] const std::regex& compiledAtStart = userIDPattern();

base::Error osError(std::string_view op, const fs::path& path, int err) {
  return base::Error::Plain(std::string(op) + " " + path.string() + ": " +
                            std::error_code(err, std::generic_category()).message());
}

// Like `mkdir -p` with owner-only rights for every folder it creates; an
// existing folder is fine, an existing file in the way is not.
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

// The whole file, nullopt when it does not exist, or the failure.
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

// The "user_id" text of the file, matched in any letter case, other members
// ignored; nullopt when the bytes are not such an object.
std::optional<std::string> decodeUserID(const std::string& bytes) {
  const auto doc = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::nullopt;
  }
  std::optional<std::string> id;
  for (const auto* value : detail::membersIgnoringCase(doc, "user_id")) {
    if (!value->is_string()) {
      return std::nullopt;
    }
    id = value->get<std::string>();
  }
  return id;
}

std::optional<std::string> homeFromPasswordDatabase() {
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

}  // namespace

namespace detail {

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

base::Result<std::string> generateUUID(const RandomSource& random) {
  std::array<std::uint8_t, 16> b{};
  if (auto ok = random(b); !ok) {
    return base::Fail(ok.error());
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kHex[b[i] >> 4]);
    text.push_back(kHex[b[i] & 0x0F]);
  }
  return text;
}

bool isValidUserID(std::string_view text) {
  return std::regex_match(text.begin(), text.end(), userIDPattern());
}

base::Result<std::filesystem::path> appDataFolder() {
  if (const char* appData = std::getenv("APPDATA"); appData != nullptr && *appData != '\0') {
    return fs::path(appData).lexically_normal();
  }
  // The desktop's own setting for per-user configuration; only an absolute
  // path counts, as the desktop rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    if (fs::path(xdg).is_absolute()) {
      return fs::path(xdg).lexically_normal();
    }
  }
  std::optional<std::string> home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else {
    home = homeFromPasswordDatabase();
  }
  if (!home) {
    return base::Fail(base::Errorf("не удалось определить домашнюю директорию: %w",
                                   base::Error::Plain("$HOME is not defined")));
  }
  return (fs::path(*home) / ".config").lexically_normal();
}

base::Result<std::string> encodeUserData(std::string_view userID) {
  try {
    return "{\n  \"user_id\": " + nlohmann::json(std::string(userID)).dump() + "\n}";
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Error::Plain(e.what()));
  }
}

base::Result<std::string> getOrCreateUserIDIn(const std::filesystem::path& base, const RandomSource& random) {
  const fs::path folder = (base / "Zentora").lexically_normal();
  if (auto ok = makeFolders(folder); !ok) {
    return base::Fail(base::Errorf("не удалось создать директорию: %w", ok.error()));
  }
  const fs::path file = folder / "user.json";
  auto existing = readWholeFile(file);
  if (!existing) {
    return base::Fail(base::Errorf("не удалось прочитать данные пользователя: %w", existing.error()));
  }
  if (*existing) {
    if (auto id = decodeUserID(**existing); id && isValidUserID(*id)) {
      return *id;
    }
  }
  auto id = generateUUID(random);
  if (!id) {
    return base::Fail(base::Errorf("не удалось сгенерировать UUID: %w", id.error()));
  }
  auto encoded = encodeUserData(*id);
  if (!encoded) {
    return base::Fail(base::Errorf("не удалось сериализовать данные: %w", encoded.error()));
  }
  if (auto ok = writeWholeFile(file, *encoded); !ok) {
    return base::Fail(base::Errorf("не удалось сохранить данные: %w", ok.error()));
  }
  return *id;
}

}  // namespace detail

base::Result<std::string> GetOrCreateUserID() {
  auto base = detail::appDataFolder();
  if (!base) {
    return base::Fail(base.error());
  }
  return detail::getOrCreateUserIDIn(*base);
}

}  // namespace zentora::telegram
