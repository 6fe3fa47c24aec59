// The proxy choice for every outgoing request. Proxy answers, per request,
// which proxy to use or none: the proxy environment variables decide alone
// when one is set; loopback hosts always go direct; otherwise the desktop's
// proxy settings are looked up for the address (one platform file supplies
// systemProxy), each lookup bounded in time and its answer kept 5 minutes per
// address. Nothing here ever fails a request: every failure means a direct
// connection. InstallSystemProxy puts Proxy into the default HTTP transport.
// Everything here is safe to call from any thread; the process-wide
// resolver's locks guard its answer cache and its list of late lookups, and
// are never held while a lookup runs. Every lookup thread belongs to its
// resolver, which stops and joins it at the latest when it is destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "http/url.h"

namespace zentora::sysproxy {

// The proxy for one request, or std::nullopt for a direct connection; never
// an error. Fits http::ProxyFunc: a lookup still running when `ctx` ends is
// given up, and the request goes direct (it is ending anyway).
base::Result<std::optional<http::URL>> Proxy(const base::Context& ctx, const http::URL& request);

// The first step of start-up: makes Proxy the proxy choice of the default HTTP
// transport. A default transport that has been replaced by another is left
// alone, with one line to `log` saying so.
void InstallSystemProxy(const std::function<void(std::string_view)>& log = base::LogLine);

namespace detail {

inline constexpr std::chrono::seconds kLookupTimeLimit{5};
inline constexpr std::chrono::seconds kAnswerLifetime{300};

// What a settings lookup gives for an address: a proxy list text and a bypass
// list text in the grammar chooseProxy and bypassed read (an empty proxy list
// is a direct connection), and an error when the lookup failed.
struct lookupResult {
  std::string proxy;
  std::string bypass;
  std::optional<base::Error> err;
};

// Reads the system's proxy settings for a request address. May block for as
// long as the system takes (configuration scripts, automatic discovery); is
// called on a thread of its own, possibly on several at once. Once `stop` is
// requested nobody wants the answer any more: return as soon as possible.
using systemLookup = std::function<lookupResult(const http::URL& address, const std::stop_token& stop)>;

// The desktop's proxy settings lookup of this platform (one file per platform).
lookupResult systemProxy(const http::URL& address, const std::stop_token& stop);

// What one lookup hands back: the proxy list, empty after a failed lookup,
// and the bypass list.
struct answer {
  std::string proxy;
  std::string bypass;
};

using clockFunc = std::function<std::chrono::steady_clock::time_point()>;

struct cacheEntry {
  std::optional<http::URL> proxy;  // none: direct
  std::chrono::steady_clock::time_point expires;
};

// Looks addresses up, at most one wait of `timeout` per lookup, and keeps each
// answer (a direct one after a failure or time-out included) for 5 minutes
// under its cache key. Set the fields before the first use.
class resolver {
 public:
  resolver() = default;
  explicit resolver(systemLookup lookupFn) : lookup(std::move(lookupFn)) {}
  // Asks every lookup still running to stop and joins its thread.
  ~resolver();
  resolver(const resolver&) = delete;
  resolver& operator=(const resolver&) = delete;

  systemLookup lookup;  // empty: every address goes direct
  std::chrono::steady_clock::duration timeout = kLookupTimeLimit;
  clockFunc now = [] { return std::chrono::steady_clock::now(); };

  // The cached answer while it lives, else a fresh resolve that is then
  // stored, unless `ctx` ended before it came.
  std::optional<http::URL> proxyFor(const base::Context& ctx, const http::URL& address);

  // One lookup on a thread of its own. After `timeout` without an answer, or
  // once `ctx` ends, the result is direct; the lookup runs on until it ends or
  // the resolver is destroyed, and its late answer is dropped.
  std::optional<http::URL> resolve(const base::Context& ctx, const http::URL& address);

 private:
  struct task;  // one lookup's thread and the slot it answers in

  std::mutex mu_;
  std::unordered_map<std::string, cacheEntry> cache_;  // guarded by mu_
  std::mutex lateMu_;
  std::vector<std::shared_ptr<task>> late_;  // guarded by lateMu_: lookups that outran their wait
};

// The resolver Proxy asks: systemProxy, 5 seconds, the steady clock. Tests
// may replace its fields before any request is sent.
resolver& processResolver();

// Scheme, "://", host as written (with the port if one is given) and the path
// in escaped form; the query and the fragment are left out.
std::string cacheKey(const http::URL& address);

// Whether any of HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy is set to a
// non-empty value, which hands the choice to the environment rules alone.
bool environmentDecides();

// The entry of a proxy list that serves `scheme`: a "scheme=address" entry for
// it wherever it stands, else the first general entry; empty for direct
// (nothing fits, or "DIRECT" before the first general entry).
std::string chooseProxy(std::string_view list, std::string_view scheme);

// A proxy address ("host:port" is taken as http://host:port); none when empty,
// unparseable or without a host.
std::optional<http::URL> parseProxyURL(std::string_view text);

// Whether a bypass list exempts the host: "<local>" for dotless names that are
// no address literal, or a host pattern with "*" wildcards (scheme and port
// ignored). Entries are separated by semicolons and spaces, not tabs.
bool bypassed(std::string_view host, std::string_view list);

// Whether text matches pattern, in which "*" stands for any run of characters.
bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace detail
}  // namespace zentora::sysproxy
