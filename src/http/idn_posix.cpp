#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "http/idn.h"

namespace zentora::http {

base::Result<std::string> HostToASCII(std::string_view host) {
  const std::string text(host);
  char* out = nullptr;
  // The rules of today's names first, then the older ones some registries
  // still use (as browsers and libcurl do); the input is UTF-8 whatever the
  // locale.
  int rc = idn2_to_ascii_8z(text.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) {
    rc = idn2_to_ascii_8z(text.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  }
  if (rc != IDN2_OK) {
    return base::Fail(base::Errorf("host %q: %s", host, idn2_strerror(rc)));
  }
  const std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  return std::string(out);
}

}  // namespace zentora::http
