// The Windows build has no TLS server library: its tests leave out the ones
// that need an HTTPS server (see the test lists of the Windows build).
#include <cstdio>
#include <cstdlib>

#include "http/test_servers.h"

namespace zentora::http::testing {

Certificate MakeSelfSignedCertificate(const std::vector<std::string>& /*hostNames*/) {
  std::fprintf(stderr, "test server: no HTTPS test server in this build\n");
  std::abort();
}

LocalServer::LocalServer(const Certificate& /*cert*/) : scheme_("https") {
  std::fprintf(stderr, "test server: no HTTPS test server in this build\n");
  std::abort();
}

}  // namespace zentora::http::testing
