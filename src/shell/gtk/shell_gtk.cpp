// The shell on Linux: one GTK 3 window holding a WebKitGTK web view, and the
// platform functions the engine needs of them. GTK, WebKit and JavaScriptCore
// objects are touched on the main thread only; the engine's tasks for it come
// through the main context.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/engine.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

namespace zentora::shell {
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

// A GAsyncReadyCallback's user data: `fn` on the heap until the call has finished.
template <typename Fn>
gpointer keep(Fn fn) {
  return new Fn(std::move(fn));
}
template <typename Fn>
std::unique_ptr<Fn> take(gpointer data) {
  return std::unique_ptr<Fn>(static_cast<Fn*>(data));
}

std::string errorText(const GError* error) {
  return error != nullptr ? error->message : "?";
}

// A script of a test or a diagnostic inside the function that runs it.
std::string scriptWithBody(std::string_view body) {
  std::string code(detail::BridgeFile("webkit-run.js"));
  constexpr std::string_view kPlace = "\n__zentoraBody;\n";
  const std::size_t at = code.find(kPlace);
  if (at == std::string::npos) {
    base::InternalFault("shell: webkit-run.js has no place for the script");
  }
  return code.replace(at, kPlace.size(), "\n" + std::string(body) + "\n");
}

class GtkShell final : public Platform {
 public:
  explicit GtkShell(const Options& options)
      : options_(options), engine_(options, *this, {.url = detail::kOrigin, .policySource = "zentora:"}) {}

  base::Status Run();

  void Post(std::function<void()> fn) override { postToMain(std::move(fn)); }
  void ApplySizeLimits(const SizeLimits& limits) override;
  void Resize(int width, int height) override;
  bool HasSize(int width, int height) override;
  void Centre() override;
  void SendEvent(const std::string& name) override;
  void OpenURL(const std::string& url, std::function<void(base::Status)> done) override;
  void RunScript(const std::string& body, const std::string& args,
                 std::function<void(base::Result<Json>)> done) override;
  void Snapshot(const std::string& pngPath, std::function<void(base::Status)> done) override;
  void* NativeWindow() override { return window_; }

 private:
  WebKitUserContentManager* makeContent();
  void makeView(WebKitWebContext* webContext);
  void makeWindow();
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);

  const Options& options_;
  Engine engine_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

void GtkShell::ApplySizeLimits(const SizeLimits& limits) {
  GdkGeometry hints{};
  int mask = 0;
  if (limits.minWidth > 0 || limits.minHeight > 0) {
    hints.min_width = limits.minWidth;
    hints.min_height = limits.minHeight;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (limits.maxWidth > 0 || limits.maxHeight > 0) {
    hints.max_width = limits.maxWidth > 0 ? limits.maxWidth : G_MAXINT;
    hints.max_height = limits.maxHeight > 0 ? limits.maxHeight : G_MAXINT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

void GtkShell::Resize(int width, int height) {
  // GTK sizes a window the user cannot resize by its size request;
  // gtk_window_resize alone would leave it as it is. The request counts what
  // GTK draws around the page itself (title bar and shadow, under Wayland),
  // which the size asked for does not.
  if (!gtk_window_get_resizable(GTK_WINDOW(window_))) {
    int w = 0;
    int h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const int extraWidth = std::max(0, gtk_widget_get_allocated_width(window_) - w);
    const int extraHeight = std::max(0, gtk_widget_get_allocated_height(window_) - h);
    gtk_widget_set_size_request(window_, width + extraWidth, height + extraHeight);
  }
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

bool GtkShell::HasSize(int width, int height) {
  // X11 resizes asynchronously, after the window manager has agreed.
  int w = 0;
  int h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return w == width && h == height;
}

void GtkShell::Centre() {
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

void GtkShell::SendEvent(const std::string& name) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  const std::string_view code = detail::BridgeFile("webkit-emit.js");
  webkit_web_view_call_async_javascript_function(view_, code.data(), static_cast<gssize>(code.size()),
                                                 g_variant_builder_end(&args), nullptr, "zentora://app/",
                                                 nullptr, nullptr, nullptr);
}

void GtkShell::OpenURL(const std::string& url, std::function<void(base::Status)> done) {
  using Done = std::function<void(base::Status)>;
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const auto fn = take<Done>(data);
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*fn)(base::Ok());
        } else {
          (*fn)(base::Fail(base::Errorf("shell: cannot open the address: %s", errorText(error))));
          g_error_free(error);
        }
      },
      keep<Done>(std::move(done)));
}

void GtkShell::RunScript(const std::string& body, const std::string& args,
                         std::function<void(base::Result<Json>)> done) {
  using Done = std::function<void(base::Result<Json>)>;
  GVariantBuilder vars;
  g_variant_builder_init(&vars, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&vars, "{sv}", "__zentoraArgs", g_variant_new_string(args.c_str()));
  const std::string code = scriptWithBody(body);
  webkit_web_view_call_async_javascript_function(
      view_, code.c_str(), -1, g_variant_builder_end(&vars), nullptr, "zentora://app/test.js", nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        const auto fn = take<Done>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          (*fn)(base::Fail(base::Errorf("page script failed: %s", errorText(error))));
          g_clear_error(&error);
          return;
        }
        // JSON text made in the page, see webkit-run.js.
        char* json = jsc_value_to_string(value);
        Json result = Json::parse(json != nullptr ? json : "null", nullptr, false);
        g_free(json);
        g_object_unref(value);
        (*fn)(std::move(result));
      },
      keep<Done>(std::move(done)));
}

void GtkShell::Snapshot(const std::string& pngPath, std::function<void(base::Status)> done) {
  struct Pending {
    std::string path;
    std::function<void(base::Status)> done;
  };
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        const auto pending = take<Pending>(data);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (surface == nullptr) {
          pending->done(base::Fail(base::Errorf("shell: no snapshot: %s", errorText(error))));
          g_clear_error(&error);
          return;
        }
        const cairo_status_t written = cairo_surface_write_to_png(surface, pending->path.c_str());
        cairo_surface_destroy(surface);
        pending->done(written == CAIRO_STATUS_SUCCESS
                          ? base::Ok()
                          : base::Fail(base::Errorf("shell: cannot write %s", pending->path)));
      },
      keep(Pending{pngPath, std::move(done)}));
}

// The answer to one message of the page, through WebKit's reply object.
Reply replyTo(WebKitScriptMessageReply* reply, JSCContext* jsContext) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(jsContext);
  return [reply, jsContext](std::optional<base::Result<std::string>> answer) {
    if (answer && *answer) {
      JSCValue* value = jsc_value_new_string(jsContext, (*answer)->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else if (answer) {
      webkit_script_message_reply_return_error_message(reply, answer->error().Message().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsContext);
  };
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
  // A flat copy of the text, whatever its length; the engine checks the
  // length before reading it as JSON.
  char* text = jsc_value_to_string(value);
  self->engine_.HandleCall(text != nullptr ? text : "", replyTo(reply, jsc_value_get_context(value)));
  g_free(text);
  return TRUE;
}

void GtkShell::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const File* file = self->engine_.FileFor(uri);
  if (file == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->data.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(detail::ContentType(file->path)).c_str());
  // Headers replace what WebKit would derive, so the type is repeated there.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : self->engine_.ResponseHeaders(*file)) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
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
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->engine_.IsOwnURL(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool followedLink =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);
  self->engine_.Leave(uri, followedLink);
  return TRUE;
}

// The page's bridge and its message handler, for every document of the view.
WebKitUserContentManager* GtkShell::makeContent() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = engine_.BridgeScript(detail::BridgeFile("webkit-transport.js"));
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(&GtkShell::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  return content;
}

void GtkShell::makeView(WebKitWebContext* webContext) {
  WebKitUserContentManager* content = makeContent();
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
}

void GtkShell::makeWindow() {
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
  ApplySizeLimits(engine_.Limits());
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<GtkShell*>(data)->engine_.WindowClosing();
                     gtk_main_quit();
                   }),
                   this);
  gtk_widget_show_all(window_);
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
  WebKitWebContext* webContext = webkit_web_context_new_ephemeral();
  const std::string scheme(detail::kScheme);
  webkit_web_context_register_uri_scheme(webContext, scheme.c_str(), &GtkShell::onSchemeRequest, this,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(webContext),
                                                        scheme.c_str());
  makeView(webContext);
  makeWindow();
  webkit_web_view_load_uri(view_, engine_.StartURL().c_str());
  engine_.StartHook();
  gtk_main();

  // The main loop no longer runs: the engine's closing order, then what is
  // still queued for the main thread runs (it sees the window closed), and
  // the shell is torn down.
  engine_.Close();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(webContext);
  return base::Ok();
}

}  // namespace

base::Status Run(const Options& options) {
  GtkShell shell(options);
  return shell.Run();
}

}  // namespace zentora::shell
