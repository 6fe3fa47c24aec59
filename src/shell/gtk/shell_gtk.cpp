// The shell on Linux: one GTK 3 window holding a WebKitGTK web view. GTK,
// WebKit and JavaScriptCore objects are touched on the main thread only; bound
// operations run on the shell's worker threads and their answers come back
// through the main context.
#include "shell/gtk/shell_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "shell/calls.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

namespace zentora::shell {
namespace detail {
namespace {
std::atomic<URLLauncher> urlLauncher{nullptr};
}  // namespace

void SetURLLauncher(URLLauncher launcher) {
  urlLauncher.store(launcher);
}

}  // namespace detail

namespace {

constexpr const char* kHandlerName = "zentora";

// Menu entries of a browser that mean nothing in this program.
bool dropFromMenu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

// Drops the browser's entries, then separators left at either end or doubled.
void tidyMenu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<detail::MenuEntry> entries;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    items.push_back(item);
    entries.push_back({.separator = webkit_context_menu_item_is_separator(item) != FALSE,
                       .wanted = !dropFromMenu(webkit_context_menu_item_get_stock_action(item))});
  }
  const std::vector<bool> keep = detail::KeptMenuEntries(entries);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) {
      webkit_context_menu_remove(menu, items[i]);
    }
  }
}

// The page's right-click menu: the browser's entries go first (the window
// features add their own items after this), and a menu left empty by them all
// is not shown.
gboolean onContextMenu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                       WebKitHitTestResult* /*hit*/, gpointer /*data*/) {
  tidyMenu(menu);
  return FALSE;
}

gboolean onContextMenuComplete(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                               WebKitHitTestResult* /*hit*/, gpointer /*data*/) {
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu at all
}

// Runs `fn` on the main thread, at the next turn of the main loop.
void postToMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkShell;

class GtkAppContext final : public AppContext {
 public:
  explicit GtkAppContext(GtkShell* shell) : shell_(shell) {}
  const base::Context& Context() const override;
  base::Status SetMaxSize(int width, int height) override;
  base::Status SetMinSize(int width, int height) override;
  base::Status SetSize(int width, int height) override;
  base::Status Centre() override;
  void Warn(std::string_view message) override;
  void Emit(std::string_view name) override;
  base::Status OpenURL(std::string_view url) override;
  base::Result<Json> RunInPage(std::string_view body, const Json& args,
                               std::chrono::milliseconds timeout) override;
  base::Status SaveSnapshot(const std::string& pngPath) override;
  void* NativeWindow() override;
  void AtClose(std::function<void()> stop) override;

 private:
  GtkShell* shell_;
};

class GtkShell {
 public:
  explicit GtkShell(const Options& options) : options_(options), appContext_(this) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
  }

  base::Status Run();

  // Runs `fn` on the main thread and waits for it; false when the window
  // closed first. Must not be called on the main thread.
  bool onMainAndWait(const std::function<void()>& fn) {
    return detail::RunOnWindowAndWait(&postToMain, alive_, ctx_, fn);
  }

  base::Status onWindow(const std::function<void()>& fn) {
    return onMainAndWait(fn) ? base::Ok() : base::Fail(ErrWindowClosed);
  }

  void warn(std::string_view message) const {
    if (options_.warn) {
      options_.warn(message);
    } else {
      base::LogLine(message);
    }
  }

  // Main thread only.
  void applyGeometry() {
    GdkGeometry hints{};
    int mask = 0;
    if (minWidth_ > 0 || minHeight_ > 0) {
      hints.min_width = minWidth_;
      hints.min_height = minHeight_;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (maxWidth_ > 0 || maxHeight_ > 0) {
      hints.max_width = maxWidth_ > 0 ? maxWidth_ : G_MAXINT;
      hints.max_height = maxHeight_ > 0 ? maxHeight_ : G_MAXINT;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }

  void centre() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdkWindow = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdkWindow != nullptr ? gdk_display_get_monitor_at_window(display, gdkWindow)
                                               : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
      return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // The window manager's frame is part of what is centred (and what the
    // move places); without a frame the extents are the window itself.
    if (gdkWindow != nullptr) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdkWindow, &frame);
      width += std::max(0, frame.width - gdk_window_get_width(gdkWindow));
      height += std::max(0, frame.height - gdk_window_get_height(gdkWindow));
    }
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
  }

  void emit(const std::string& name) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, "return window.__zentoraEmit ? window.__zentoraEmit(name) : false;", -1,
        g_variant_builder_end(&args), nullptr, "zentora://app/", nullptr, nullptr, nullptr);
  }

  // Opens the address in the default browser; `done` gets the outcome on the main thread.
  void openURL(const std::string& url, std::function<void(base::Status)> done) {
    if (!detail::IsExternalURL(url)) {
      done(base::Fail(base::Errorf("shell: only http, https and mailto addresses are opened: %q", url)));
      return;
    }
    if (const detail::URLLauncher launcher = detail::urlLauncher.load(); launcher != nullptr) {
      launcher(url, std::move(done));
      return;
    }
    auto* cb = new std::function<void(base::Status)>(std::move(done));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(base::Status)>> fn(
              static_cast<std::function<void(base::Status)>*>(data));
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) {
            (*fn)(base::Ok());
          } else {
            (*fn)(base::Fail(base::Errorf("shell: cannot open the address: %s", error->message)));
            g_error_free(error);
          }
        },
        cb);
  }

  const Options& options_;
  GtkAppContext appContext_;
  base::Context ctx_;
  std::function<void()> cancel_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Calls> calls_;
  // One lock for the stops: AtClose may come from any thread, and the main
  // thread takes them all at the window's closing.
  detail::CloseStops closeStops_;
  int minWidth_ = 0, minHeight_ = 0, maxWidth_ = 0, maxHeight_ = 0;

 private:
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);
  void dispatch(std::string_view text, WebKitScriptMessageReply* reply, JSCContext* jsContext);
};

// Hands a result back to the page on the main thread, unless the window has gone.
void answer(const std::shared_ptr<std::atomic<bool>>& alive, WebKitScriptMessageReply* reply,
            JSCContext* jsContext, base::Result<std::string> result) {
  postToMain([alive, reply, jsContext, result = std::move(result)] {
    if (alive->load()) {
      if (result) {
        JSCValue* value = jsc_value_new_string(jsContext, result->c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().Message().c_str());
      }
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsContext);
  });
}

void GtkShell::dispatch(std::string_view text, WebKitScriptMessageReply* reply, JSCContext* jsContext) {
  auto call = detail::ParseCall(text);
  if (!call) {
    answer(alive_, reply, jsContext, base::Fail(call.error()));
    return;
  }
  const std::string& method = call->method;
  Json& args = call->args;

  if (method == "openURL") {
    const std::string url = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
    auto alive = alive_;
    openURL(url, [this, alive, reply, jsContext](base::Status st) {
      if (!st && alive->load()) {
        warn(st.error().Message());
      }
      answer(alive, reply, jsContext, st ? base::Result<std::string>("null") : base::Fail(st.error()));
    });
    return;
  }

  auto alive = alive_;
  calls_->Start(method, std::move(args), [alive, reply, jsContext](base::Result<std::string> out) {
    answer(alive, reply, jsContext, std::move(out));
  });
}

gboolean GtkShell::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // The bridge posts the call as JSON text; anything else is not read at all.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply,
                                                     std::string(detail::ErrMalformedCall.text).c_str());
    return TRUE;
  }
  // A flat copy of the text, whatever its length; dispatch checks the length
  // before reading it as JSON.
  char* text = jsc_value_to_string(value);
  webkit_script_message_reply_ref(reply);
  JSCContext* jsContext = jsc_value_get_context(value);
  g_object_ref(jsContext);
  self->dispatch(text != nullptr ? text : "", reply, jsContext);
  g_free(text);
  return TRUE;
}

void GtkShell::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin = std::string(detail::kOrigin) + "/";
  const File* file = nullptr;
  if (uri.starts_with(origin)) {
    std::string path = uri.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    file = detail::FindFile(self->options_.files, path.empty() ? self->options_.startPage : path);
  }
  if (file == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->data.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type(detail::ContentType(file->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Headers replace what WebKit would derive, so the type is repeated there:
  // under nosniff a stylesheet or script without it would not be used.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type",
                              type.starts_with("text/") ? (type + "; charset=utf-8").c_str() : type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(detail::ContentSecurityPolicy()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(req);
  const std::string origin = std::string(detail::kOrigin) + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user followed out of the page goes to the default browser;
  // anything else that tries to leave the page is refused.
  const bool linkClick =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (linkClick && webkit_navigation_action_is_user_gesture(action) && detail::IsExternalURL(uri)) {
    // The outcome may come after the window has gone, while what is left for
    // the main thread runs at the close or later: then nothing of the shell
    // is touched, neither its destroyed web view nor its log.
    self->openURL(uri, [self, alive = self->alive_](base::Status st) {
      if (!st && alive->load()) {
        self->warn(st.error().Message());
        // The page cannot see this failure otherwise: the link was an ordinary one.
        self->emit(std::string(kLinkFailedEvent));
      }
    });
  } else {
    self->warn(base::Format("shell: navigation refused: %q", uri));
  }
  return TRUE;
}

base::Status GtkShell::Run() {
  // The graphics driver would otherwise keep a shader cache under the user's
  // home; the page is small and drawn in software. Set before any thread of
  // ours or WebKit's starts, and inherited by WebKit's processes.
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", FALSE);
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::Fail(base::Error::Plain("shell: cannot open the display"));
  }
  calls_ = std::make_unique<Calls>(options_.methods, ctx_, options_.workers, options_.waitingCalls,
                                   [this](std::string_view message) { warn(message); });

  WebKitWebContext* webContext = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(webContext, std::string(detail::kScheme).c_str(),
                                         &GtkShell::onSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(detail::kScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = detail::BridgeScript(options_.methods);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(&GtkShell::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A page this small draws fine in software; without GL nothing (such as a
  // shader cache) is written under the user's home either.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              g_getenv("ZENTORA_PAGE_CONSOLE") != nullptr);
  const GdkRGBA background{options_.background.r / 255.0, options_.background.g / 255.0,
                           options_.background.b / 255.0, options_.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::onDecidePolicy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&onContextMenu), nullptr);
  g_signal_connect_after(view_, "context-menu", G_CALLBACK(&onContextMenuComplete), nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!options_.className.empty()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window_), options_.className.c_str(), options_.className.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Wayland keeps no class for a window: the name is how the window is found there.
    gtk_widget_set_name(window_, options_.className.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable ? TRUE : FALSE);
  minWidth_ = options_.minWidth;
  minHeight_ = options_.minHeight;
  maxWidth_ = options_.maxWidth;
  maxHeight_ = options_.maxHeight;
  applyGeometry();
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     self->alive_->store(false);
                     self->cancel_();
                     gtk_main_quit();
                   }),
                   this);
  gtk_widget_show_all(window_);

  const std::string start = std::string(detail::kOrigin) + "/" + options_.startPage;
  webkit_web_view_load_uri(view_, start.c_str());

  std::thread startup;
  if (options_.onStartup) {
    try {
      startup = std::thread([this] { options_.onStartup(appContext_); });
    } catch (const std::system_error& e) {
      warn(base::Format("shell: the start-up hook is not run: no thread for it: %s", e.what()));
    }
  }
  gtk_main();

  // The window is gone and the main loop no longer runs, so nothing below may
  // wait for it. First no new work: window operations and page calls answer
  // that the window is closed. Then everything in flight is cancelled, which
  // ends every wait on the shell. Then every thread that may still use the
  // shell is joined: the start-up hook, those its stops own, the workers.
  // Last, what is still queued for the main thread runs (it sees alive_
  // false) and the shell is torn down.
  alive_->store(false);
  cancel_();
  if (startup.joinable()) {
    startup.join();
  }
  closeStops_.Run();
  calls_.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(webContext);
  return base::Ok();
}

const base::Context& GtkAppContext::Context() const {
  return shell_->ctx_;
}

base::Status GtkAppContext::SetMaxSize(int width, int height) {
  return shell_->onWindow([&] {
    shell_->maxWidth_ = width;
    shell_->maxHeight_ = height;
    shell_->applyGeometry();
  });
}

base::Status GtkAppContext::SetMinSize(int width, int height) {
  return shell_->onWindow([&] {
    shell_->minWidth_ = width;
    shell_->minHeight_ = height;
    shell_->applyGeometry();
  });
}

base::Status GtkAppContext::SetSize(int width, int height) {
  auto resized = shell_->onWindow([&] {
    // GTK sizes a window the user cannot resize by its size request;
    // gtk_window_resize alone would leave it as it is. The request counts
    // what GTK draws around the page itself (title bar and shadow, under
    // Wayland), which the size asked for does not.
    if (!gtk_window_get_resizable(GTK_WINDOW(shell_->window_))) {
      int w = 0;
      int h = 0;
      gtk_window_get_size(GTK_WINDOW(shell_->window_), &w, &h);
      const int extraWidth = std::max(0, gtk_widget_get_allocated_width(shell_->window_) - w);
      const int extraHeight = std::max(0, gtk_widget_get_allocated_height(shell_->window_) - h);
      gtk_widget_set_size_request(shell_->window_, width + extraWidth, height + extraHeight);
    }
    gtk_window_resize(GTK_WINDOW(shell_->window_), width, height);
  });
  if (!resized) {
    return resized;
  }
  // X11 resizes asynchronously, after the window manager has agreed. Wait a
  // little for it, so that what comes next (centring, placement) sees the new size.
  for (int i = 0; i < 100; ++i) {
    bool done = false;
    const bool alive = shell_->onMainAndWait([&] {
      int w = 0;
      int h = 0;
      gtk_window_get_size(GTK_WINDOW(shell_->window_), &w, &h);
      done = w == width && h == height;
    });
    if (done) {
      return base::Ok();
    }
    if (!alive || shell_->ctx_.WaitFor(std::chrono::milliseconds(10))) {
      return base::Fail(ErrWindowClosed);
    }
  }
  return base::Ok();  // the window manager has not agreed (yet); the size is asked for
}

base::Status GtkAppContext::Centre() {
  return shell_->onWindow([&] { shell_->centre(); });
}

void GtkAppContext::Warn(std::string_view message) {
  shell_->warn(message);
}

void GtkAppContext::Emit(std::string_view name) {
  std::string copy(name);
  auto alive = shell_->alive_;
  GtkShell* shell = shell_;
  postToMain([shell, alive, copy] {
    if (alive->load()) {
      shell->emit(copy);
    }
  });
}

base::Status GtkAppContext::OpenURL(std::string_view url) {
  // Written before done is raised.
  auto outcome = std::make_shared<base::Status>();
  auto done = std::make_shared<base::Event>();
  std::string copy(url);
  if (!shell_->onMainAndWait([&] {
        shell_->openURL(copy, [outcome, done](base::Status st) {
          *outcome = std::move(st);
          done->Set();
        });
      })) {
    return base::Fail(ErrWindowClosed);
  }
  if (!done->Wait(shell_->ctx_)) {
    return base::Fail(ErrWindowClosed);
  }
  return *outcome;
}

base::Result<Json> GtkAppContext::RunInPage(std::string_view body, const Json& args,
                                            std::chrono::milliseconds timeout) {
  if (!shell_->alive_->load()) {
    return base::Fail(ErrWindowClosed);
  }
  struct Outcome {
    std::mutex mu;
    base::Result<Json> result;  // written before done is raised
    base::Event done;
  };
  auto outcome = std::make_shared<Outcome>();
  // The result crosses as JSON text made in the page, which keeps the order
  // of an object's keys as the page has them.
  const std::string code = "const args = JSON.parse(__zentoraArgs);\nconst result = await (async () => {\n" +
                           std::string(body) +
                           "\n})();\nreturn result === undefined ? 'null' : JSON.stringify(result);";
  const std::string argText = args.dump();
  GtkShell* shell = shell_;
  auto alive = shell_->alive_;
  postToMain([shell, alive, outcome, code, argText] {
    if (!alive->load()) {
      return;
    }
    GVariantBuilder vars;
    g_variant_builder_init(&vars, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&vars, "{sv}", "__zentoraArgs", g_variant_new_string(argText.c_str()));
    auto* keep = new std::shared_ptr<Outcome>(outcome);
    webkit_web_view_call_async_javascript_function(
        shell->view_, code.c_str(), -1, g_variant_builder_end(&vars), nullptr, "zentora://app/test.js",
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          base::Result<Json> result = Json();
          if (value == nullptr) {
            result =
                base::Fail(base::Errorf("page script failed: %s", error != nullptr ? error->message : "?"));
            if (error != nullptr) {
              g_error_free(error);
            }
          } else {
            char* json = jsc_value_to_string(value);
            result = Json::parse(json != nullptr ? json : "null", nullptr, false);
            g_free(json);
            g_object_unref(value);
          }
          {
            std::lock_guard lock((*out)->mu);
            (*out)->result = std::move(result);
          }
          (*out)->done.Set();
        },
        keep);
  });
  auto [ctx, cancel] = base::WithTimeout(shell_->ctx_, timeout);
  const bool finished = outcome->done.Wait(ctx);
  cancel();
  if (!finished) {
    return base::Fail(base::Errorf("page script did not finish: %v", ctx.Err().value_or(base::ErrCanceled)));
  }
  std::lock_guard lock(outcome->mu);
  return outcome->result;
}

base::Status GtkAppContext::SaveSnapshot(const std::string& pngPath) {
  if (!shell_->alive_->load()) {
    return base::Fail(ErrWindowClosed);
  }
  struct Outcome {
    std::string path;
    base::Status status;  // written before done is raised
    base::Event done;
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->path = pngPath;
  GtkShell* shell = shell_;
  auto alive = shell_->alive_;
  postToMain([shell, alive, outcome] {
    if (!alive->load()) {
      return;
    }
    webkit_web_view_get_snapshot(
        shell->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (surface == nullptr) {
            (*out)->status =
                base::Fail(base::Errorf("shell: no snapshot: %s", error != nullptr ? error->message : "?"));
            g_clear_error(&error);
          } else {
            const cairo_status_t written = cairo_surface_write_to_png(surface, (*out)->path.c_str());
            cairo_surface_destroy(surface);
            (*out)->status = written == CAIRO_STATUS_SUCCESS
                                 ? base::Ok()
                                 : base::Fail(base::Errorf("shell: cannot write %s", (*out)->path));
          }
          (*out)->done.Set();
        },
        new std::shared_ptr<Outcome>(outcome));
  });
  if (!outcome->done.Wait(shell_->ctx_)) {
    return base::Fail(ErrWindowClosed);
  }
  return outcome->status;
}

void* GtkAppContext::NativeWindow() {
  return shell_->window_;
}

void GtkAppContext::AtClose(std::function<void()> stop) {
  shell_->closeStops_.Add(std::move(stop));
}

}  // namespace

base::Status Run(const Options& options) {
  GtkShell shell(options);
  return shell.Run();
}

}  // namespace zentora::shell
