// For tests: the value of an optional that the test has just asserted to hold
// one, read through a check that the optional-access lint can see (it does not
// see gtest's assertions). An empty one throws, which gtest reports as the
// test's failure.
#pragma once

#include <optional>
#include <stdexcept>

namespace zentora::base::testing {

template <class T>
const T& ValueOf(const std::optional<T>& o) {
  if (!o.has_value()) {
    throw std::logic_error("the optional holds no value");
  }
  return *o;
}

}  // namespace zentora::base::testing
