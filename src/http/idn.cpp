#include "http/idn.h"

#include <algorithm>

namespace zentora::http {

std::string HostPatternToASCII(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  while (true) {
    const std::size_t dot = pattern.find('.');
    const std::string_view label = pattern.substr(0, dot);
    const bool ascii =
        std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    auto converted = ascii ? base::Result<std::string>(std::string(label)) : HostToASCII(label);
    out += converted ? std::string_view(*converted) : label;
    if (dot == std::string_view::npos) {
      return out;
    }
    out += '.';
    pattern.remove_prefix(dot + 1);
  }
}

}  // namespace zentora::http
