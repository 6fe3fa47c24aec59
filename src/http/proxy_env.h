// Pieces of the proxy environment rules (ProxyFromEnvironment, transport.h),
// reachable by tests. Pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace zentora::http::detail {

// Whether a NO_PROXY list (entries separated by commas) exempts the host on
// that port. An entry is "*", a domain (matching itself and the names below
// it; a leading "." or "*." changes nothing), an address, or an address range
// such as 10.0.0.0/8; a domain or address may carry ":port" to match that
// port only.
bool noProxyMatches(std::string_view list, std::string_view host, std::string_view port);

}  // namespace zentora::http::detail
