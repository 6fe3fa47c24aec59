// The certificates a transport's TLS connections verify against. Where libcurl
// runs on OpenSSL, they are read once per transport and shared by every
// connection (reading a system's whole bundle takes tens of milliseconds, which
// each new connection would otherwise spend again). Where the TLS library keeps
// the system's trust itself (Schannel on Windows), there is nothing to share and
// libcurl is left to it. Thread-safe.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace zentora::http::detail {

// One reference to a loaded set of certificates; empty where libcurl reads its
// own. It must outlive the easy handle it is handed to.
using TrustHandle = std::shared_ptr<void>;

class TrustStore {
 public:
  // `pem`, when not empty, is the only certificate text to trust.
  explicit TrustStore(std::string pem);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The certificates for the current source (the PEM text, else the file named
  // by SSL_CERT_FILE, else libcurl's own), loaded now if they have not been yet
  // or the source has changed since. Concurrent first callers wait for one
  // load; a failed load is tried again by the next caller.
  base::Result<TrustHandle> Get();

  // Installed as libcurl's TLS set-up hook with a handle from Get() as its data.
  static CURLcode Install(CURL* easy, void* sslContext, void* handle);

 private:
  struct State;
  const std::string pem_;
  std::mutex mu_;
  std::unique_ptr<State> state_;  // guarded by mu_
};

}  // namespace zentora::http::detail
