// A file served to the page from memory.
#pragma once

#include <span>
#include <string_view>

namespace zentora::shell {

struct File {
  std::string_view path;  // relative to the page root, e.g. "styles/main.css"
  std::span<const unsigned char> data;
};

}  // namespace zentora::shell
