// The Windows settings lookup behind the proxy decision: the current user's
// settings through WinHTTP.
#include "sysproxy/sysproxy.h"
#include "sysproxy/sysproxy_windows.h"

namespace zentora::sysproxy::detail {

lookupResult systemProxy(const http::URL& address) {
  auto lists = systemProxyFor(systemAPI(), address.String());
  if (!lists) {
    lookupResult failed;
    failed.err = lists.error();
    return failed;
  }
  return {.proxy = std::move(lists->proxy), .bypass = std::move(lists->bypass), .err = std::nullopt};
}

}  // namespace zentora::sysproxy::detail
