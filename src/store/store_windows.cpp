#include <cstdlib>
#include <system_error>

#include "base/env.h"
#include "store/store.h"

namespace zentora::store {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Through base::GetEnv, which reads UTF-16: a user name outside the system's
// code page (a Cyrillic one on an English system) would not survive the
// narrow environment.
base::Result<fs::path> DefaultPath() {
  const auto local = base::GetEnv("LOCALAPPDATA");
  if (!local || local->empty() || !base::PathFromUtf8(*local).is_absolute()) {
    return base::Fail(
        base::Error::Plain("не удалось определить папку данных: %LOCALAPPDATA% is not defined"));
  }
  return (base::PathFromUtf8(*local) / L"Zentora" / kFileName).lexically_normal();
}

}  // namespace zentora::store
