// The desktop's proxy settings on Linux, read through GIO's default proxy
// resolver. GIO picks what the desktop uses: GNOME's proxy settings (fixed
// proxies per scheme with their ignored hosts, or a configuration script or
// automatic discovery), or libproxy on other desktops. It answers with the
// proxies to try in order, already past the ignored hosts, as URIs such as
// "http://p:8080", "socks5://s:1080" or "direct://"; they become one proxy
// list of general entries, so the first of them is the one taken.
//
// The lookup runs GIO's asynchronous call on a main context of the calling
// thread's own, so that a stop can end the wait at once: it cancels the call
// and wakes the context, and the thread returns without waiting for GIO's
// answer, whatever the back end (a configuration script, a D-Bus service)
// is still doing.
#include <gio/gio.h>

#include <memory>

#include "base/log.h"
#include "base/shared_library.h"
#include "sysproxy/sysproxy.h"

namespace zentora::sysproxy::detail {
namespace {

// The GIO functions used here. GIO is loaded on the first lookup, not at the
// program's start: a run that never reaches the network does without it.
// clang-format off
#define ZENTORA_GIO_FUNCTIONS(X)                                                                        \
  X(proxy_resolver_get_default) X(proxy_resolver_lookup_async) X(proxy_resolver_lookup_finish)          \
  X(main_context_new) X(main_context_push_thread_default) X(main_context_pop_thread_default)             \
  X(main_context_iteration) X(main_context_wakeup) X(main_context_unref) X(cancellable_new)              \
  X(cancellable_cancel) X(object_unref) X(clear_error) X(strfreev)
// clang-format on

struct gioAPI {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the name of a member, not an expression
#define ZENTORA_GIO_MEMBER(name) decltype(&::g_##name) name;
  ZENTORA_GIO_FUNCTIONS(ZENTORA_GIO_MEMBER)
#undef ZENTORA_GIO_MEMBER
};

base::Result<gioAPI> load() {
  // GLib's and GObject's functions are found through GIO, which depends on them.
  const auto library = base::SharedLibrary::Load("libgio-2.0.so.0");
  if (!library) {
    return base::Fail(library.error());
  }
  gioAPI loaded{};
  base::Status found = base::Ok();
#define ZENTORA_GIO_SYMBOL(name) found = found ? library->Find("g_" #name, loaded.name) : found;
  ZENTORA_GIO_FUNCTIONS(ZENTORA_GIO_SYMBOL)
#undef ZENTORA_GIO_SYMBOL
  if (!found) {
    return base::Fail(found.error());
  }
  return loaded;
}

// GIO, loaded on the first lookup. Without it there are no desktop settings to
// read: the one line saying so is logged then, and every lookup fails, which
// leaves the choice to the proxy environment variables as without a desktop.
const base::Result<gioAPI>& loadGIO() {
  static const base::Result<gioAPI> api = [] {
    auto loaded = load();
    if (!loaded) {
      base::LogLine(base::Format(
          "настройки прокси рабочего стола не читаются, действуют переменные окружения прокси: %w",
          loaded.error()));
    }
    return loaded;
  }();
  return api;
}

// Only once loadGIO has succeeded: every use is reached through systemProxy.
const gioAPI& gio() {
  const auto& api = loadGIO();
  if (!api) {
    base::InternalFault("sysproxy: GIO used before it was loaded");
  }
  return *api;
}

// Proxy list entries are split at semicolons, spaces and tabs and read as
// "scheme=address" when they hold "=": these characters, possible in the user
// name or password of a proxy URI, are percent-escaped, which the transport
// undoes.
std::string escapeListCharacters(std::string_view uri) {
  std::string out;
  out.reserve(uri.size());
  for (const char c : uri) {
    switch (c) {
      case '=':
        out += "%3D";
        break;
      case ';':
        out += "%3B";
        break;
      case ' ':
        out += "%20";
        break;
      case '\t':
        out += "%09";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string listEntry(std::string_view uri) {
  const std::size_t sep = uri.find("://");
  const std::string_view scheme = sep == std::string_view::npos ? std::string_view() : uri.substr(0, sep);
  if (scheme == "direct") {
    return "DIRECT";
  }
  // GIO's SOCKS 5 proxies (and "socks", which it tries as SOCKS 5 first) are
  // handed the host name to resolve, which the transport calls socks5h.
  if (scheme == "socks" || scheme == "socks5") {
    return "socks5h" + escapeListCharacters(uri.substr(sep));
  }
  return escapeListCharacters(uri);
}

}  // namespace

lookupResult systemProxy(const http::URL& address, const std::stop_token& stop) {
  if (const auto& loaded = loadGIO(); !loaded) {
    return lookupResult{.proxy = {}, .bypass = {}, .err = loaded.error()};
  }
  // What GIO's call hands back. Owned by the call until it answers: a stopped
  // lookup leaves it to the call, never to be read.
  struct reply {
    bool done = false;
    gchar** uris = nullptr;
    GError* error = nullptr;
  };
  // Made, on first use, before the context of our own is pushed: the
  // resolver hears of changed settings on the context current at its making,
  // which is then the process's main one, not this short-lived one.
  GProxyResolver* resolver = gio().proxy_resolver_get_default();  // owned by GIO
  GMainContext* context = gio().main_context_new();
  gio().main_context_push_thread_default(context);
  GCancellable* cancellable = gio().cancellable_new();
  auto got = std::make_unique<reply>();
  gio().proxy_resolver_lookup_async(
      resolver, address.String().c_str(), cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<reply*>(data);
        r->uris =
            gio().proxy_resolver_lookup_finish(reinterpret_cast<GProxyResolver*>(source), result, &r->error);
        r->done = true;
      },
      got.get());
  {
    const std::stop_callback onStop(stop, [&] {
      gio().cancellable_cancel(cancellable);
      gio().main_context_wakeup(context);
    });
    while (!got->done && !stop.stop_requested()) {
      gio().main_context_iteration(context, TRUE);
    }
  }
  // A cancelled call may have answered already: that answer is taken, none
  // is waited for.
  while (!got->done && gio().main_context_iteration(context, FALSE)) {
  }
  gio().main_context_pop_thread_default(context);
  gio().main_context_unref(context);
  gio().object_unref(cancellable);

  lookupResult result;
  if (!got->done) {
    // NOLINTNEXTLINE(bugprone-unused-return-value): left to the pending call on purpose; see reply
    got.release();
    result.err = base::Error::Plain("g_proxy_resolver_lookup_async: stopped");
    return result;
  }
  if (got->uris == nullptr) {
    result.err = base::Errorf("g_proxy_resolver_lookup: %s",
                              got->error != nullptr ? got->error->message : "no answer and no error");
    gio().clear_error(&got->error);
    return result;
  }
  for (gchar** uri = got->uris; *uri != nullptr; ++uri) {
    if (!result.proxy.empty()) {
      result.proxy += ';';
    }
    result.proxy += listEntry(*uri);
  }
  gio().strfreev(got->uris);
  return result;
}

}  // namespace zentora::sysproxy::detail
