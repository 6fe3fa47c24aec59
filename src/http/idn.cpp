/*
 * Splits the pattern at its dots and converts each label on its own, so a label that fails leaves
 * the others converted.
 */
#include "http/idn.h"

#include "base/ascii.h"

namespace zentora::http {

std::string HostPatternToASCII(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  while (true) {
    const std::size_t dot = pattern.find('.');
    const std::string_view label = pattern.substr(0, dot);
    // An ASCII label such as "*" bypasses HostToASCII, whose rules could refuse it.
    auto converted =
        base::IsAscii(label) ? base::Result<std::string>(std::string(label)) : HostToASCII(label);
    out += converted ? std::string_view(*converted) : label;
    if (dot == std::string_view::npos) {
      return out;
    }
    out += '.';
    pattern.remove_prefix(dot + 1);
  }
}

}  // namespace zentora::http
