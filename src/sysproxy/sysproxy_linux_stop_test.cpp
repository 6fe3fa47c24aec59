// The Linux lookup against a desktop resolver that never answers, not even
// when its call is cancelled, as a hung configuration script or service would.
// It is made GIO's default resolver for this process, so this file is a test
// program of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "sysproxy/sysproxy.h"

namespace zentora::sysproxy {
namespace {

using namespace std::chrono_literals;

struct hungResolver {
  GObject parent;
};
struct hungResolverClass {
  GObjectClass parent;
};

// The calls the hung resolver has taken; their tasks are kept, never answered.
struct takenCalls {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<GTask*> tasks;
};

takenCalls& taken() {
  static takenCalls calls;
  return calls;
}

gboolean hungIsSupported(GProxyResolver* /*resolver*/) {
  return TRUE;
}

gchar** hungLookup(GProxyResolver* /*resolver*/, const gchar* /*uri*/, GCancellable* /*cancellable*/,
                   GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "only asynchronous lookups here");
  return nullptr;
}

void hungLookupAsync(GProxyResolver* resolver, const gchar* /*uri*/, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  std::lock_guard lock(taken().mu);
  taken().tasks.push_back(task);
  taken().changed.notify_all();
}

gchar** hungLookupFinish(GProxyResolver* /*resolver*/, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void hungInterfaceInit(gpointer iface, gpointer /*data*/) {
  auto* resolver = static_cast<GProxyResolverInterface*>(iface);
  resolver->is_supported = hungIsSupported;
  resolver->lookup = hungLookup;
  resolver->lookup_async = hungLookupAsync;
  resolver->lookup_finish = hungLookupFinish;
}

GType hungResolverType() {
  static const GType type = [] {
    const GType t =
        g_type_register_static_simple(G_TYPE_OBJECT, "ZentoraHungProxyResolver", sizeof(hungResolverClass),
                                      nullptr, sizeof(hungResolver), nullptr, GTypeFlags{});
    const GInterfaceInfo info{hungInterfaceInit, nullptr, nullptr};
    g_type_add_interface_static(t, G_TYPE_PROXY_RESOLVER, &info);
    return t;
  }();
  return type;
}

// GIO chooses its default resolver once, on first use: the hung one is in
// place before any test runs.
const bool kHungResolverInstalled = [] {
  g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, hungResolverType(), "zentora-hung",
                                 1000);
  ::setenv("GIO_USE_PROXY_RESOLVER", "zentora-hung", 1);  // NOLINT(concurrency-mt-unsafe): before main
  return true;
}();

TEST(SystemProxyLinuxStopTest, HungDesktopLookupHoldsNeitherTheCallerNorTheResolversEnd) {
  ASSERT_TRUE(kHungResolverInstalled);
  ASSERT_EQ(G_OBJECT_TYPE(g_proxy_resolver_get_default()), hungResolverType());
  {
    detail::resolver r(detail::systemProxy);
    r.timeout = 20ms;
    const auto url = http::URL::Parse("https://bank.example/scripts/XML_daily.asp");
    ASSERT_TRUE(url.has_value());
    EXPECT_FALSE(r.proxyFor({}, *url).has_value());
    // The lookup has reached the resolver, which holds it.
    std::unique_lock lock(taken().mu);
    taken().changed.wait(lock, [] { return !taken().tasks.empty(); });
  }
  // Reaching this line is the point: the resolver's end stopped a lookup whose
  // back end never answers, and joined its thread.
  std::lock_guard lock(taken().mu);
  EXPECT_EQ(taken().tasks.size(), 1U);
}

}  // namespace
}  // namespace zentora::sysproxy
