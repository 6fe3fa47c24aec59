// The window program's real wiring, the real page and a local bank: the page
// reaches the service through window.backend, and on this test's screen,
// lower than the window's design height, the start screen still fits.
#include "main/gui.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>

#include "app/testing/bank_server.h"
#include "shell/testing/page_driver.h"

namespace zentora::gui {
namespace {

TEST(GuiTest, RealWiringAndPage) {
  app::testing::BankServer bank;
  app::ServiceOptions service;
  service.bankURL = bank.ServiceURL();
  std::atomic<bool> checked{false};

  const int status = gui::Run(service, [&](shell::AppContext& app) {
    shell::testing::PageDriver page(app);
    const auto run = [&page](std::string_view body) { return page.Run(body); };
    if (!page.Await("return location.href + ' ' + document.readyState;",
                    "zentora://app/index.html complete")) {
      page.CloseWindow();
      return;
    }

    // The embedded page with its styles: the stylesheet's font stack is in force.
    EXPECT_NE(run("return getComputedStyle(document.body).fontFamily;").get<std::string>().find("Arial"),
              std::string::npos);
    // calendar, status bar, utilities, chart and main: every script of the page is embedded.
    EXPECT_EQ(run("return document.querySelectorAll('script[src]').length;"), 5);

    // The start screen fits the window: nothing scrolls, the logo is at most 190 px high.
    EXPECT_EQ(run(R"(
      const box = document.getElementById('start-logo').getBoundingClientRect();
      const root = document.scrollingElement;
      return [root.scrollHeight <= window.innerHeight, box.height > 100 && box.height <= 190];)"),
              shell::Json({true, true}));

    // The service's record, through the bridge, from the local bank.
    const shell::Json rate = run("return await window.backend.App.GetRate('USD', '10.11.2024');");
    EXPECT_EQ(rate.dump(), R"({"success":true,"rate":97.8335,"actualDate":"09.11.2024","error":""})");
    const shell::Json many = run(R"(
      const days = ['09.11.2024', '10.11.2024', '11.11.2024', '15.03.2022', '16.03.2022'];
      const answers = await Promise.all(days.flatMap((d) => [
        window.backend.App.GetRate('USD', d), window.backend.App.GetRate('EUR', d)]));
      return answers.map((a) => a.actualDate + ' ' + a.rate);)");
    // Each answer belongs to its own request: Sunday and Monday get Saturday's
    // document, the 16th of March 2022 the 15th's (the stand-in has no later one).
    EXPECT_EQ(many, shell::Json({"09.11.2024 97.8335", "09.11.2024 105.451", "09.11.2024 97.8335",
                                 "09.11.2024 105.451", "09.11.2024 97.8335", "09.11.2024 105.451",
                                 "15.03.2022 115.1963", "15.03.2022 127.2343", "15.03.2022 115.1963",
                                 "15.03.2022 127.2343"}));
    const shell::Json converted = run(R"(
      return await window.backend.App.Convert({amount: 1234.56, currency: 'USD', date: '09.11.2024', refDate: ''});)");
    EXPECT_EQ(converted["result"], "120 781,33 руб. ($1 234,56 по курсу 97,8335)");
    EXPECT_EQ(converted["success"], true);

    // The window as the program describes it.
    auto* window = static_cast<GtkWindow*>(app.NativeWindow());
    struct {
      int w = 0, h = 0;
      int workHeight = 0;  // of the window's monitor
      gboolean resizable = TRUE;
      std::string title;
    } probe;
    shell::testing::OnWindowThread([&] {
      gtk_window_get_size(window, &probe.w, &probe.h);
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
      GdkRectangle work;
      gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw), &work);
      probe.workHeight = work.height;
      probe.resizable = gtk_window_get_resizable(window);
      probe.title = gtk_window_get_title(window);
    });
    EXPECT_EQ(probe.w, kWindowWidth);
    // No window manager here: the work area is the whole screen, and the
    // window is fitted into it when the screen is lower than the design height.
    EXPECT_EQ(probe.h, std::min(kWindowHeight, probe.workHeight));
    EXPECT_FALSE(probe.resizable);
    EXPECT_TRUE(probe.title.starts_with("Зентора")) << probe.title;

    checked = true;
    page.CloseWindow();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(checked.load());
}

}  // namespace
}  // namespace zentora::gui
