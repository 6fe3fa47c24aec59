// libcurl's process-wide set-up, done on the first use of libcurl rather than
// at start: a program run that never sends a request (an answer from the rate
// store, --help) is spared OpenSSL's set-up and its configuration file.
// Thread-safe: the first caller does it, the others wait until it is done.
#pragma once

namespace zentora::http::detail {

// Call before any other libcurl function; costs nothing after the first call.
void initCurl();

}  // namespace zentora::http::detail
