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

// A host pattern of a proxy exception list ("*.банк.рф", ".example",
// "банк.рф:443") with each label in other letters than ASCII in its ASCII
// form, so that it compares with hosts as URL gives them; a label that cannot
// be converted is kept as written (it then matches no host).
std::string HostPatternToASCII(std::string_view pattern);

}  // namespace zentora::http
