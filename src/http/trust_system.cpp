// Where libcurl's TLS library keeps the system's trust itself (Schannel on
// Windows), there is no store to read or share: libcurl verifies against the
// system's certificates, or against the file SSL_CERT_FILE names (set by the
// transport).
#include <utility>

#include "http/trust.h"

namespace zentora::http::detail {

struct TrustStore::State {};

TrustStore::TrustStore(std::string pem) : pem_(std::move(pem)) {}

TrustStore::~TrustStore() = default;

base::Result<TrustHandle> TrustStore::Get() {
  return TrustHandle();
}

CURLcode TrustStore::Install(CURL* /*easy*/, void* /*sslContext*/, void* /*handle*/) {
  return CURLE_OK;
}

}  // namespace zentora::http::detail
