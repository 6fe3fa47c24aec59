#include "base/env.h"
#include "store/store.h"

namespace zentora::store {

base::Result<std::filesystem::path> DefaultPath() {
  // Public data that can be fetched again: the cache folder, where only an
  // absolute setting counts.
  std::filesystem::path base;
  if (auto xdg = base::GetEnv("XDG_CACHE_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = base::HomeFolder()) {
    base = *home / ".cache";
  } else {
    return base::Fail(home.error());
  }
  return (base / "Zentora" / kFileName).lexically_normal();
}

}  // namespace zentora::store
