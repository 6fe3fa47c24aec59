#include <cstdlib>
#include <string>

#include "base/env.h"

namespace zentora::base {

std::optional<std::string> GetEnv(std::string_view name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): only SetEnv writes, and not while others read
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

Status SetEnv(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): callers keep other threads away
  const int rc = value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
  if (rc != 0) {
    return Fail(Errorf("не удалось изменить переменную окружения %s", key.c_str()));
  }
  return Ok();
}

}  // namespace zentora::base
