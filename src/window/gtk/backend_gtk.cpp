// The window system on Linux: GTK 3 with the web view as the window's one
// child, under X11 or Wayland. GTK is touched on the main thread only: calls
// from other threads are carried there and waited for (until the window's life
// ends). The hook turns GDK's signals into the window events WindowSystem
// decides on, and adds the About item to the page's right-click menu (the
// shell decides the rest of that menu), since neither an X11 nor a Wayland
// window has a menu of its own that a program could extend.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/window.h"
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the name is ours below
#endif

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace zentora::window {
namespace {

// A window that stops changing place or size for this long has ended its move.
constexpr guint kMoveQuietMs = 250;

const base::Error& errClosed() {
  static const base::Error err = base::Error::Plain("окно уже закрыто");
  return err;
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(base::Context life) : life_(std::move(life)) {}

  base::Result<Handle> findOwnWindow(std::string_view className) override {
    const std::string name(className);
    Handle found = 0;
    if (!onMain([&] { found = findOnMain(name); })) {
      return base::Fail(errClosed());
    }
    if (found == 0) {
      return base::Fail(base::Errorf("окно %s этого процесса не найдено: %w", name,
                                     base::Error::Plain("в списке окон процесса его нет")));
    }
    return found;
  }

  base::Result<WorkAreaSize> workArea(Handle window) override {
    return onMonitorOf<WorkAreaSize>(window, [](GtkWindow* w, GdkWindow* gw, GdkMonitor* monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
      const int decoration = std::max(0, decorationHeight(w, gw));
      return WorkAreaSize{static_cast<std::int64_t>(area.height - decoration) * scale,
                          static_cast<std::uint32_t>(96 * scale)};
    });
  }

  bool placesWindows(Handle window) override {
    bool places = true;
    onMain([&] {
      GtkWindow* w = live(window);
      places = w == nullptr || !isWayland(gtk_widget_get_window(GTK_WIDGET(w)));
    });
    return places;
  }

  base::Result<std::pair<Rect, Rect>> placement(Handle window) override {
    return onMonitorOf<std::pair<Rect, Rect>>(window, [](GtkWindow* w, GdkWindow* gw, GdkMonitor* monitor) {
      const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
      GdkRectangle frame;
      gdk_window_get_frame_extents(gw, &frame);
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      return std::pair<Rect, Rect>{toRect(frame, scale), toRect(area, scale)};
    });
  }

  base::Status moveWindow(Handle window, std::int32_t left, std::int32_t top) override {
    base::Status out = base::Fail(errClosed());
    onMain([&] {
      GtkWindow* w = live(window);
      if (w == nullptr) {
        return;
      }
      const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
      // The default gravity places the frame's top-left corner here.
      gtk_window_move(w, left / scale, top / scale);
      out = base::Ok();
    });
    return out;
  }

  base::Result<Handle> monitorFromWindow(Handle window) override {
    base::Result<Handle> out = base::Fail(errClosed());
    onMain([&] {
      if (live(window) == nullptr) {
        return;
      }
      const Handle monitor = currentMonitor(window);
      out = monitor != 0 ? base::Result<Handle>(monitor)
                         : base::Fail(base::Error::Plain("монитор окна не найден"));
    });
    return out;
  }

  Handle currentMonitor(Handle window) override {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the interface carries the window's pointer as a Handle
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(reinterpret_cast<GtkWindow*>(window)));
    if (gw == nullptr) {
      return 0;
    }
    return reinterpret_cast<Handle>(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw));
  }

  base::Status installHook(Handle window, Hook& hook) override {
    base::Status out = base::Fail(errClosed());
    onMain([&] {
      GtkWindow* w = live(window);
      if (w == nullptr) {
        return;
      }
      install(w, hook);
      out = base::Ok();
    });
    return out;
  }

  base::Status appendAboutItem(Handle window, std::string_view text) override {
    base::Status out = base::Fail(errClosed());
    const std::string label(text);
    onMain([&] {
      if (live(window) == nullptr) {
        return;
      }
      if (view_ == nullptr) {
        out = base::Fail(base::Error::Plain("в окне нет веб-страницы, в меню которой добавить пункт"));
        return;
      }
      aboutText_ = label;
      out = base::Ok();
    });
    return out;
  }

 private:
  static bool isWayland([[maybe_unused]] GdkWindow* gw) {
#ifdef GDK_WINDOWING_WAYLAND
    return gw != nullptr && GDK_IS_WAYLAND_WINDOW(gw);
#else
    return false;
#endif
  }

  // Main thread: how much of the height around the window's own content the
  // window takes on the screen. Under X11 that is the window manager's frame
  // around the window; under Wayland it is what GTK draws inside the window's
  // own surface (title bar and shadow), and GDK's frame is that surface.
  static int decorationHeight(GtkWindow* w, GdkWindow* gw) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    if (!isWayland(gw)) {
      return frame.height - gdk_window_get_height(gw);
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    return frame.height - height;
  }

  static Rect toRect(const GdkRectangle& r, int scale) {
    return {r.x * scale, r.y * scale, (r.x + r.width) * scale, (r.y + r.height) * scale};
  }

  // Runs `fn` on the main thread (at once when already there) and waits for
  // it; false when the window's life ended first, and then `fn` never runs.
  bool onMain(const std::function<void()>& fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
      fn();
      return true;
    }
    struct Call {
      std::mutex mu;
      bool abandoned = false;
      const std::function<void()>* fn = nullptr;
      base::Event done;
    };
    auto call = std::make_shared<Call>();
    call->fn = &fn;
    auto* heap = new std::shared_ptr<Call>(call);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& c = *static_cast<std::shared_ptr<Call>*>(data);
          std::lock_guard lock(c->mu);
          if (!c->abandoned) {
            (*c->fn)();
            c->done.Set();
          }
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
    if (call->done.Wait(life_)) {
      return true;
    }
    std::lock_guard lock(call->mu);
    call->abandoned = !call->done.IsSet();
    return !call->abandoned;
  }

  // Once the window's frame is there, runs `fn` on the main thread with the
  // window, its GDK window and the monitor it is on, and returns what `fn`
  // returns.
  template <typename T, typename Fn>
  base::Result<T> onMonitorOf(Handle window, Fn fn) {
    awaitFrame(window);
    base::Result<T> out = base::Fail(errClosed());
    onMain([&] {
      GtkWindow* w = live(window);
      if (w == nullptr) {
        return;
      }
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
      GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
      if (monitor == nullptr) {
        out = base::Fail(base::Error::Plain("монитор окна не найден"));
        return;
      }
      out = fn(w, gw, monitor);
    });
    return out;
  }

  // A window that has just appeared may not have its window manager's frame
  // yet, and the frame counts in its size and place: wait a little for it.
  void awaitFrame(Handle window) {
    for (int i = 0; i < 100; ++i) {
      bool pending = false;
      if (!onMain([&] {
            GtkWindow* w = live(window);
            pending = w != nullptr && framePending(w);
          }) ||
          !pending || life_.WaitFor(std::chrono::milliseconds(20))) {
        return;
      }
    }
  }

  // Main thread: whether a window manager that announces frames has not yet
  // announced this window's.
  static bool framePending(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (!GDK_IS_X11_WINDOW(gw) ||
        !gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gw),
                                             gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))) {
      return false;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(
        GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw),
        gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gw), "_NET_FRAME_EXTENTS"), 0, 4, False,
        XA_CARDINAL, &type, &format, &count, &after, &data);
    const bool announced = got == Success && data != nullptr && count == 4;
    if (data != nullptr) {
      XFree(data);
    }
    return !announced;
#else
    (void)window;
    return false;
#endif
  }

  // Main thread: the window behind `handle` if it is still one of ours.
  static GtkWindow* live(Handle handle) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      if (reinterpret_cast<Handle>(l->data) == handle && gtk_widget_get_realized(GTK_WIDGET(l->data))) {
        found = GTK_WINDOW(l->data);
      }
    }
    g_list_free(windows);
    return found;
  }

  static Handle findOnMain(const std::string& className) {
    Handle found = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr && found == 0; l = l->next) {
      GtkWidget* widget = GTK_WIDGET(l->data);
      if (!gtk_widget_get_realized(widget)) {
        continue;
      }
      GdkWindow* gw = gtk_widget_get_window(widget);
#ifdef GDK_WINDOWING_X11
      if (GDK_IS_X11_WINDOW(gw)) {
        XClassHint hint{};
        if (XGetClassHint(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), &hint) != 0) {
          if (hint.res_class != nullptr && className == hint.res_class) {
            found = reinterpret_cast<Handle>(l->data);
          }
          XFree(hint.res_name);
          XFree(hint.res_class);
        }
        continue;
      }
#endif
      // Other window systems keep no class for a window: the shell gives its
      // window the class as its widget name too.
      if (gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL && gw != nullptr &&
          gdk_window_get_window_type(gw) == GDK_WINDOW_TOPLEVEL && className == gtk_widget_get_name(widget)) {
        found = reinterpret_cast<Handle>(l->data);
      }
    }
    g_list_free(windows);
    return found;
  }

  // Main thread, once.
  void install(GtkWindow* window, Hook& hook) {
    hook_ = &hook;
    window_ = window;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    gdk_window_get_origin(gw, &lastX_, &lastY_);
    lastWidth_ = gdk_window_get_width(gw);
    lastHeight_ = gdk_window_get_height(gw);

    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkBackend::onConfigure), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&GtkBackend::onScaleFactor), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::onDestroy), this);
    screen_ = gtk_widget_get_screen(GTK_WIDGET(window));
    display_ = gdk_screen_get_display(screen_);
    g_signal_connect(screen_, "monitors-changed", G_CALLBACK(&GtkBackend::onDisplayChange), this);
    g_signal_connect(screen_, "size-changed", G_CALLBACK(&GtkBackend::onDisplayChange), this);
    g_signal_connect(display_, "monitor-added", G_CALLBACK(&GtkBackend::onMonitorAdded), this);
    g_signal_connect(display_, "monitor-removed", G_CALLBACK(&GtkBackend::onMonitorRemoved), this);
    // Wayland tells of a changed output only through its monitor: a new size
    // (which is also its work area there) or a new scale.
    for (int i = 0, n = gdk_display_get_n_monitors(display_); i < n; ++i) {
      watchMonitor(gdk_display_get_monitor(display_, i));
    }
#ifdef GDK_WINDOWING_X11
    // GDK reads the work area from the root window when asked but says
    // nothing when the window manager changes it; the root window's property
    // changes tell.
    if (GDK_IS_X11_SCREEN(screen_)) {
      root_ = gdk_screen_get_root_window(screen_);
      gdk_window_set_events(
          root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
      workAreaAtom_ = gdk_x11_get_xatom_by_name_for_display(display_, "_NET_WORKAREA");
      desktopAtom_ = gdk_x11_get_xatom_by_name_for_display(display_, "_NET_CURRENT_DESKTOP");
      gdk_window_add_filter(root_, &GtkBackend::onRootEvent, this);
    }
#endif
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      view_ = WEBKIT_WEB_VIEW(child);
      g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkBackend::onContextMenu), this);
    }
  }

  void tell(WindowEvent event) {
    if (hook_ != nullptr && window_ != nullptr) {
      hook_->OnEvent(reinterpret_cast<Handle>(window_), event);
    }
  }

  static gboolean onConfigure(GtkWidget* /*widget*/, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const bool changed = event->x != self->lastX_ || event->y != self->lastY_ ||
                         event->width != self->lastWidth_ || event->height != self->lastHeight_;
    self->lastX_ = event->x;
    self->lastY_ = event->y;
    self->lastWidth_ = event->width;
    self->lastHeight_ = event->height;
    if (changed) {
      // X11 does not say when the user lets go of a window being dragged: a
      // run of changes is a move, and it ends when the changes stop.
      if (self->moveTimer_ == 0) {
        self->tell(WindowEvent::kMoveStarted);
      } else {
        g_source_remove(self->moveTimer_);
      }
      self->moveTimer_ = g_timeout_add(kMoveQuietMs, &GtkBackend::onMoveQuiet, self);
    }
    self->tell(WindowEvent::kMoved);
    return FALSE;
  }

  static gboolean onMoveQuiet(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    self->moveTimer_ = 0;
    self->tell(WindowEvent::kMoveEnded);
    return G_SOURCE_REMOVE;
  }

  static void onScaleFactor(GObject* /*object*/, GParamSpec* /*property*/, gpointer data) {
    static_cast<GtkBackend*>(data)->tell(WindowEvent::kDpiChanged);
  }

  static void onDisplayChange(GdkScreen* /*screen*/, gpointer data) {
    static_cast<GtkBackend*>(data)->tell(WindowEvent::kDisplayChanged);
  }

  void watchMonitor(GdkMonitor* monitor) {
    for (const char* property : {"notify::geometry", "notify::workarea", "notify::scale-factor"}) {
      g_signal_connect(monitor, property, G_CALLBACK(&GtkBackend::onMonitorProperty), this);
    }
  }

  static void onMonitorAdded(GdkDisplay* /*display*/, GdkMonitor* monitor, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    self->watchMonitor(monitor);
    self->tell(WindowEvent::kDisplayChanged);
  }

  static void onMonitorRemoved(GdkDisplay* /*display*/, GdkMonitor* monitor, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    g_signal_handlers_disconnect_by_data(monitor, self);
    self->tell(WindowEvent::kDisplayChanged);
  }

  static void onMonitorProperty(GdkMonitor* /*monitor*/, GParamSpec* property, gpointer data) {
    static_cast<GtkBackend*>(data)->tell(g_strcmp0(property->name, "workarea") == 0
                                             ? WindowEvent::kWorkAreaChanged
                                             : WindowEvent::kDisplayChanged);
  }

#ifdef GDK_WINDOWING_X11
  static GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent* /*event*/, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const auto* ev = static_cast<const XEvent*>(xevent);
    if (ev->type == PropertyNotify &&
        (ev->xproperty.atom == self->workAreaAtom_ || ev->xproperty.atom == self->desktopAtom_)) {
      self->tell(WindowEvent::kWorkAreaChanged);
    }
    return GDK_FILTER_CONTINUE;
  }
#endif

  static void onDestroy(GtkWidget* /*widget*/, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    self->tell(WindowEvent::kClosing);
    if (self->moveTimer_ != 0) {
      g_source_remove(self->moveTimer_);
      self->moveTimer_ = 0;
    }
    g_signal_handlers_disconnect_by_data(self->screen_, self);
    g_signal_handlers_disconnect_by_data(self->display_, self);
    for (int i = 0, n = gdk_display_get_n_monitors(self->display_); i < n; ++i) {
      g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(self->display_, i), self);
    }
#ifdef GDK_WINDOWING_X11
    if (self->root_ != nullptr) {
      gdk_window_remove_filter(self->root_, &GtkBackend::onRootEvent, self);
    }
#endif
    self->window_ = nullptr;
    self->view_ = nullptr;
  }

  static gboolean onContextMenu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                                WebKitHitTestResult* /*hit*/, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    // Which of the page's entries to offer is the shell's business; this only adds the item.
    if (!self->aboutText_.empty()) {
      if (webkit_context_menu_get_n_items(menu) > 0) {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
      }
      GSimpleAction* action = g_simple_action_new("about", nullptr);
      g_signal_connect(action, "activate", G_CALLBACK(&GtkBackend::onAbout), self);
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                           G_ACTION(action), self->aboutText_.c_str(), nullptr));
      g_object_unref(action);
    }
    return FALSE;
  }

  static void onAbout(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->hook_ != nullptr) {
      self->hook_->OnAbout();
    }
  }

  base::Context life_;
  // Main thread only, from the hook's installation on.
  Hook* hook_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkScreen* screen_ = nullptr;
  GdkDisplay* display_ = nullptr;
  GdkWindow* root_ = nullptr;
  unsigned long workAreaAtom_ = 0;
  unsigned long desktopAtom_ = 0;
  std::string aboutText_;
  guint moveTimer_ = 0;
  int lastX_ = 0, lastY_ = 0, lastWidth_ = 0, lastHeight_ = 0;
};

}  // namespace

std::shared_ptr<Platform> NewSystemPlatform(const base::Context& life) {
  return std::make_shared<WindowSystem>(std::make_unique<GtkBackend>(life));
}

}  // namespace zentora::window
