// International host names: the ASCII form (each label in other letters than
// ASCII written as "xn--" and its Punycode) that name lookups, proxies and TLS
// certificates use, for libcurl builds that cannot make it themselves.
// Stateless; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zentora::http {

// The ASCII form of `host` (UTF-8), by the system's rules for international
// names; an error for a host those rules refuse, or where the system has no
// such conversion.
base::Result<std::string> HostToASCII(std::string_view host);

}  // namespace zentora::http
