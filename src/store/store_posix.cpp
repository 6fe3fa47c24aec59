#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/env.h"
#include "store/store.h"

namespace zentora::store {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> home() {
  if (auto env = base::GetEnv("HOME"); env && !env->empty()) {
    return env;
  }
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

base::Result<fs::path> DefaultPath() {
  // Public data that can be fetched again: the cache folder, where only an
  // absolute setting counts.
  fs::path base;
  if (auto xdg = base::GetEnv("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto dir = home()) {
    base = fs::path(*dir) / ".cache";
  } else {
    return base::Fail(base::Error::Plain("не удалось определить домашнюю директорию: $HOME is not defined"));
  }
  return (base / "Zentora" / kFileName).lexically_normal();
}

}  // namespace zentora::store
