// The window program on Windows against a stand-in for the system web view
// (src/shell/win32/testing): the real shell, service and window features in a
// real window, with the stand-in loaded as the web view's loader from the test
// program's folder. The stand-in plays the page: it fetches files through the
// shell, posts calls as the bridge does and reads what the shell posts back.
// One window per process (the window features hook it once per process), so
// the whole program's life is one test, in steps.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/bank_server.h"
#include "app/wiring.h"
#include "main/gui.h"
#include "shell/engine.h"
#include "shell/frontend.h"
#include "shell/win32/shell_win32.h"
#include "shell/win32/testing/standin.h"
#include "win32/win32.h"

namespace zentora::gui {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::standin::Page;

constexpr auto kAnswerLimit = 30s;      // a bound on waiting, not a measure
// Windows keeps the low four bits of a WM_SYSCOMMAND value for itself, so an item added to the
// system menu needs a command with those bits clear and below 0xF000; 16 (0x10) is the smallest.
constexpr UINT_PTR kAboutCommand = 16;  // the About item's command in the system menu

// Guards the two lists below while the window runs. The test reads openedInsideHandler without it
// once shell::Run has returned.
std::mutex openedMu;
// Kept in call order and compared as a whole, so a new step that opens an address has to be added
// to the expected list too.
std::vector<std::string> opened;
std::vector<std::string> openedInsideHandler;

// In the shell's place of the browser call: it must not run inside a web
// view's event (the browser call may run a message loop of its own).
void recordOpened(const std::string& url, std::function<void(base::Status)> done) {
  {
    std::lock_guard lock(openedMu);
    opened.push_back(url);
    if (shell::standin::LoadedPage().HandlerDepth() > 0) {
      openedInsideHandler.push_back(url);
    }
  }
  // Called after the lock's scope has ended: std::mutex is not recursive, so a callback that came
  // back to openedSoFar while it was held would deadlock.
  done(base::Ok());
}

// Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
std::vector<std::string> openedSoFar() {
  std::lock_guard lock(openedMu);
  return opened;
}

// The path is neither escaped nor normalised: own("") is the origin with a bare slash, and
// "../CMakeLists.txt" goes to the shell's lookup just as a page could write it.
std::string own(std::string_view path) {
  return std::string(shell::kWindowsOrigin) + "/" + std::string(path);
}

std::string embedded(std::string_view path) {
  for (const auto& f : frontend::Files()) {
    if (f.path == path) {
      return std::string(reinterpret_cast<const char*>(f.data.data()), f.data.size());
    }
  }
  // A marker rather than empty text: were an expected file left out of the build, an empty body
  // would otherwise compare equal to it.
  return "(not embedded)";
}

// A call as the bridge posts it, and the shell's answer to it.
std::string call(int id, std::string_view method, const Json& args) {
  // The inner object is dumped first, so "call" holds JSON as text inside the outer JSON, and a
  // receiver has to parse twice.
  return Json{{"id", id}, {"call", Json{{"method", method}, {"args", args}}.dump()}}.dump();
}

Json answer(Page& page, int id) {
  // The comma closes the number: looking for "id":1, does not match the answers to ids 10 to 15.
  // Ids must also stay unique across the steps, as an earlier answer with the same id would match.
  auto posted = page.WaitPosted("\"id\":" + std::to_string(id) + ",", kAnswerLimit);
  // No answer in time gives a null Json, and the `false` makes unreadable text a discarded value
  // instead of an exception.
  return posted ? Json::parse(*posted, nullptr, false) : Json();
}

// Waits up to kAnswerLimit for `done`.
template <typename Fn>
bool eventually(Fn done) {
  const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
  // The condition is tested before the clock, so it is tried at least once and a condition already
  // true returns without sleeping.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether the thread of `window` is in a menu's own message loop.
bool inMenu(HWND window) {
  GUITHREADINFO info{};
  // GetGUIThreadInfo fails unless the structure's size is set beforehand.
  info.cbSize = sizeof info;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) != FALSE &&
      (info.flags & (GUI_INMENUMODE | GUI_SYSTEMMENUMODE | GUI_POPUPMENUMODE)) != 0) {
    return true;
  }
  // #32768 is the system's window class for menus; a visible one counts when the thread's flags do
  // not show the menu.
  HWND menu = FindWindowW(L"#32768", nullptr);
  return menu != nullptr && IsWindowVisible(menu) != FALSE;
}

// Runs the steps in a fixed order on one page and one window, the last of them ending the window.
// A failed ASSERT returns from this function alone, so the caller still gets to post its WM_CLOSE.
// Since `eventually` sleeps without pumping messages, the window's messages have to be handled on
// another thread meanwhile.
void theProgramAsThePageSeesIt(shell::AppContext& ctx) {
  Page& page = shell::standin::LoadedPage();
  ASSERT_TRUE(page.Created());
  const auto window = static_cast<HWND>(ctx.NativeWindow());
  ASSERT_NE(window, nullptr);

  {
    SCOPED_TRACE("the start page and the bridge");
    EXPECT_EQ(page.Location(), own("index.html"));
    const auto start = page.StartPage();
    EXPECT_EQ(start.status, 200);
    EXPECT_EQ(start.body, embedded("index.html"));
    const auto scripts = page.Scripts();
    // An ASSERT, because the next lines index scripts[0].
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("window.chrome.webview"), std::string::npos);
    EXPECT_NE(scripts[0].find("\"App.GetRate\""), std::string::npos);
    EXPECT_NE(scripts[0].find("\"App.GetHistory\""), std::string::npos);
  }

  {
    SCOPED_TRACE("the page's files, with their types, and nothing else");
    struct Case {
      std::string url;
      int status;
      std::string type;  // "" for no answer at all
      std::string body;
    };
    // The bare origin stands for index.html, and "?v=1" and "#x" must not take part in the file
    // lookup. Rows with an empty type skip the header checks below.
    const Case cases[] = {
        {own(""), 200, "text/html; charset=utf-8", embedded("index.html")},
        {own("styles/main.css?v=1"), 200, "text/css; charset=utf-8", embedded("styles/main.css")},
        {own("scripts/calendar.js#x"), 200, "text/javascript; charset=utf-8",
         embedded("scripts/calendar.js")},
        {own("images/logo.webp"), 200, "image/webp", embedded("images/logo.webp")},
        {own("images/logo.svg"), 404, "", ""},     // the source of the picture stays out
        {own("tests/page.test.js"), 404, "", ""},  // and so do the page's tests
        {own("bridge/bridge.js"), 404, "", ""},    // and the bridge, installed, never served
        {own("package.json"), 404, "", ""},
        {own("../CMakeLists.txt"), 404, "", ""},
        {own("C:/Windows/win.ini"), 404, "", ""},
        {"https://app.zentora.invalid.example/index.html", 0, "", ""},  // not the app's host
        {"https://example.com/index.html", 0, "", ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.url);
      const auto served = page.Fetch(c.url);
      // Status 0 in the table stands for a request the shell leaves alone, which differs from a
      // 404 it answers itself.
      EXPECT_EQ(served.answered, c.status != 0);
      EXPECT_EQ(served.status, c.status);
      EXPECT_EQ(served.body, c.body);
      if (!c.type.empty()) {
        EXPECT_NE(served.headers.find("Content-Type: " + c.type + "\r\n"), std::string::npos)
            << served.headers;
        // Just the start of the policy is matched, so directives after script-src can change
        // without touching this test.
        EXPECT_NE(served.headers.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
                  std::string::npos)
            << served.headers;
        EXPECT_NE(served.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
      }
    }
  }

  {
    SCOPED_TRACE("calls reach the service and come back as JSON text");
    // A call from a document that is not the app's own is dropped; the next
    // call's answer arriving shows the earlier one was handled (in order).
    page.Post("https://example.com/", call(1, "App.GetRate", {"USD", "09.11.2024"}));
    page.Post(own("index.html"), call(2, "App.GetRate", {"USD", "09.11.2024"}));
    const Json rate = answer(page, 2);
    // After a timeout `rate` is null, and indexing a const null Json throws, so the type is
    // checked before ["result"] is read.
    ASSERT_TRUE(rate.is_object()) << rate;
    ASSERT_TRUE(rate["result"].is_string()) << rate;
    // "result" is itself JSON text, hence the second parse.
    EXPECT_EQ(Json::parse(rate["result"].get<std::string>()),
              (Json{{"success", true}, {"rate", 97.8335}, {"actualDate", "09.11.2024"}, {"error", ""}}));
    // No waiting is needed here: the answer to call 2 has arrived, and call 1 was posted before
    // it.
    EXPECT_FALSE(page.WaitPosted("\"id\":1,", 0ms));

    // A period: the first day's document and one request to the dynamic
    // service beside the daily one; every day with the rate in force.
    page.Post(own("index.html"), call(8, "App.GetHistory", {"jpy", "08.11.2024", "12.11.2024"}));
    const Json history = answer(page, 8);
    ASSERT_TRUE(history["result"].is_string()) << history;
    const Json period = Json::parse(history["result"].get<std::string>());
    EXPECT_EQ(period["success"], true) << period;
    EXPECT_EQ(period["currency"], "JPY");
    // Both ends count: 08.11 to 12.11 is five days, whether or not the bank published on each.
    ASSERT_EQ(period["days"].size(), 5u) << period;
    // The rate in force on the first day dates from 2022, so it is carried; 99,4486 for 100 units
    // gives 0,994486 for one.
    EXPECT_EQ(period["days"][0], (Json{{"date", "08.11.2024"},
                                       {"effectiveDate", "15.03.2022"},
                                       {"carried", true},
                                       {"nominal", 100},
                                       {"value", "99,4486"},
                                       {"unitValue", "0,994486"}}));
    // The last change in the period is dated 09.11, so 12.11 carries it: 63,8808 / 100 = 0,638808.
    EXPECT_EQ(period["days"][4], (Json{{"date", "12.11.2024"},
                                       {"effectiveDate", "09.11.2024"},
                                       {"carried", true},
                                       {"nominal", 100},
                                       {"value", "63,8808"},
                                       {"unitValue", "0,638808"}}));

    page.Post(own("index.html"), call(3, "App.NoSuchMethod", Json::array()));
    EXPECT_EQ(answer(page, 3)["error"], "shell: no such method \"App.NoSuchMethod\"");
    // Without a readable id there is nobody to answer, so this ends as a warning. The next message
    // has a good id and a bad "call", so it gets an error answer instead.
    page.Post(own("index.html"), "{not json");
    page.Post(own("index.html"), Json{{"id", 4}, {"call", "[]"}}.dump());
    EXPECT_EQ(answer(page, 4)["error"], "shell: malformed call");
  }

  {
    SCOPED_TRACE("a message past the limits is answered with an error, and the program lives on");
    // nested(3) is "[[[]]]": valid JSON of 2n characters, so a refusal is due to its size or depth
    // and not its syntax.
    const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    // Wraps 0 in 40 arrays, which keeps the call short while exceeding the depth allowed.
    Json deepArgument = 0;
    for (int i = 0; i < 40; ++i) {
      deepArgument = Json::array({deepArgument});
    }
    struct Case {
      const char* what;
      int id;
      std::string message;
      const char* error;
    };
    // Test.Echo would return its argument, so an error shows the call was refused before the
    // method ran. The first row is both too long and too deep and reports its length, so length is
    // judged first; nested(20'000) is 40,000 characters, which passes the length check and fails
    // on depth. In the last row the nesting is in the outer message, yet the answer must still
    // carry id 14.
    const Case cases[] = {
        {"2 MB nested a million deep", 10,
         Json{{"id", 10}, {"call", R"({"method":"Test.Echo","args":)" + nested(1'000'000) + "}"}}.dump(),
         "shell: the call is too long"},
        {"an argument of 70000 characters", 11, call(11, "Test.Echo", {std::string(70'000, 'x')}),
         "shell: the call is too long"},
        {"an argument nested 40 deep", 12, call(12, "Test.Echo", {deepArgument}),
         "shell: the call is nested too deep"},
        {"a short call nested 20000 deep", 13,
         Json{{"id", 13}, {"call", R"({"method":"Test.Echo","args":)" + nested(20'000) + "}"}}.dump(),
         "shell: the call is nested too deep"},
        {"a message nested 20000 deep around its call", 14, R"({"id":14,"call":)" + nested(20'000) + "}",
         "shell: the call is nested too deep"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      page.Post(own("index.html"), c.message);
      EXPECT_EQ(answer(page, c.id)["error"], c.error);
    }
    // Not even a call: nothing to answer, one warning.
    page.Post(own("index.html"), nested(1'000'000));
    // An ordinary call straight after the oversized one shows that messages are still handled, and
    // that Cyrillic text survives the trip.
    page.Post(own("index.html"), call(15, "Test.Echo", {"после"}));
    EXPECT_EQ(answer(page, 15)["result"], "\"после\"");
  }

  {
    SCOPED_TRACE("a result holding script text stays text");
    // Tries to end both a script element and a string literal, so a shell that pasted the result
    // into script source unescaped would change it or run it.
    const std::string text = "</script><script>window.pwned = 1</script>\"); alert(1); (\"";
    page.Post(own("index.html"), call(5, "Test.Echo", {text}));
    const Json echoed = answer(page, 5);
    ASSERT_TRUE(echoed["result"].is_string()) << echoed;
    EXPECT_EQ(Json::parse(echoed["result"].get<std::string>()), Json(text));
  }

  {
    SCOPED_TRACE("navigation stays on the app's origin; links and new windows go to the browser");
    EXPECT_TRUE(page.Navigate(own("index.html"), false));
    // With `false` a foreign address is refused and logged; with `true`, as for /link below, it is
    // still not loaded in the window but goes to the browser. The file: address is refused even
    // with `true`.
    EXPECT_FALSE(page.Navigate("https://example.com/", false));
    EXPECT_FALSE(page.Navigate("file:///C:/Windows/win.ini", true));
    EXPECT_FALSE(page.Navigate("https://example.com/link", true));
    // True means the shell took the request over, so the web view opens no window of its own. It
    // says nothing about the browser: of these three addresses just the first reaches it.
    EXPECT_TRUE(page.OpenWindow("https://example.com/new", true));
    EXPECT_TRUE(page.OpenWindow("https://example.com/popup", false));  // taken, not opened
    EXPECT_TRUE(page.OpenWindow("javascript:alert(1)", true));
    page.Post(own("index.html"), call(6, "openURL", {"mailto:hello@zentora.example"}));
    EXPECT_EQ(answer(page, 6)["result"], "null");
    // Read after call 6 is answered, because the browser call is kept out of the web view's events
    // and may come later than Navigate returns. The addresses missing here are expected among the
    // warnings at the end of the test.
    EXPECT_EQ(openedSoFar(), (std::vector<std::string>{"https://example.com/link", "https://example.com/new",
                                                       "mailto:hello@zentora.example"}));
  }

  {
    SCOPED_TRACE("the About item of the system menu opens the About dialog");
    wchar_t className[64] = {};
    GetClassNameW(window, className, 63);
    EXPECT_EQ(win32::ToUtf8(className), kWindowClass);
    PostMessageW(window, WM_SYSCOMMAND, kAboutCommand, 0);
    // The command was posted, not sent, so the event has to be waited for.
    EXPECT_EQ(page.WaitPosted("about:open", kAnswerLimit),
              std::optional<std::string>(R"({"event":"about:open"})"));
  }

  {
    SCOPED_TRACE("the web view keeps its data in the user's local application data");
    wchar_t local[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    EXPECT_EQ(page.UserDataFolder(), win32::ToUtf8(local) + "\\Zentora");
  }

  {
    SCOPED_TRACE("the keyboard focus goes into the web view at start and whenever the window gets it back");
    EXPECT_GE(page.FocusMoves(), 1) << "not after the start page's navigation";
    int moves = page.FocusMoves();
    // SendMessageW returns after the window procedure has handled the message, so the count can be
    // read at once.
    SendMessageW(window, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(page.FocusMoves(), moves + 1);
    moves = page.FocusMoves();
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    // Not an exact count: the default handling of WM_ACTIVATE sets the focus to the window, which
    // can bring a WM_SETFOCUS as well.
    EXPECT_GT(page.FocusMoves(), moves);
    ShowWindow(window, SW_MINIMIZE);
    // Counted after minimising, since the change of state may itself move the focus; the same
    // holds after the restore below.
    moves = page.FocusMoves();
    SendMessageW(window, WM_SETFOCUS, 0, 0);
    // A nonzero high word tells the window that it is minimised as it is activated.
    SendMessageW(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, TRUE), 0);
    EXPECT_EQ(page.FocusMoves(), moves) << "moved while minimised";
    ShowWindow(window, SW_RESTORE);
    moves = page.FocusMoves();
    SendMessageW(window, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(page.FocusMoves(), moves + 1);
  }

  {
    SCOPED_TRACE("the settings: no developer tools, no browser keys");
    // The whole map is compared, so a setting the shell starts to change shows up here as well.
    EXPECT_EQ(page.Settings(), (std::map<std::string, bool>{{"AreBrowserAcceleratorKeysEnabled", false},
                                                            {"AreDevToolsEnabled", false},
                                                            {"AreHostObjectsAllowed", false},
                                                            {"IsStatusBarEnabled", false},
                                                            {"IsWebMessageEnabled", true},
                                                            {"IsZoomControlEnabled", false}}));
  }

  {
    SCOPED_TRACE("the keys the web view sees first: only Alt+Space is the shell's");
    struct Case {
      const char* what;
      int kind;
      unsigned key;
      bool handled;
    };
    // Alt+Space comes last because it leaves the system menu open for the checks that follow.
    const Case cases[] = {
        {"Space", shell::standin::kKeyDown, VK_SPACE, false},
        {"Alt+D", shell::standin::kSystemKeyDown, 'D', false},
        {"F5", shell::standin::kKeyDown, VK_F5, false},
        {"Alt+Space", shell::standin::kSystemKeyDown, VK_SPACE, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(page.Key(c.kind, c.key), c.handled);
    }
    // Alt+Space opens the window's system menu (the About item's menu).
    EXPECT_TRUE(eventually([&] { return inMenu(window); })) << "no system menu after Alt+Space";
    // Ends the menu's message loop. The wait after it keeps the following steps from running while
    // the menu is still up.
    SendMessageW(window, WM_CANCELMODE, 0, 0);
    EXPECT_TRUE(eventually([&] { return !inMenu(window); })) << "the system menu stayed open";
  }

  {
    SCOPED_TRACE("the page's right-click menu keeps the clipboard and editing entries only");
    using Menu = std::vector<std::string>;
    struct Case {
      Menu offered;
      std::optional<Menu> shown;  // nullopt: no menu at all
    };
    // Entries are kept by name, so an unknown one is dropped. Separators are then tidied: in the
    // third row the leading and trailing ones go and the two in the middle become one. When
    // nothing but separators is left, as in the first row, no menu is shown.
    const Case cases[] = {
        {{"back", "forward", "reload", "-", "saveAs", "print", "-", "inspectElement"}, std::nullopt},
        {{"cut", "copy", "paste", "-", "selectAll", "-", "print"},
         Menu{"cut", "copy", "paste", "-", "selectAll"}},
        {{"-", "copyLinkLocation", "openLinkInNewWindow", "saveLinkAs", "-", "-", "copy", "-", "createQrCode",
          "share"},
         Menu{"copyLinkLocation", "-", "copy"}},
        {{"undo", "redo", "-", "emoji", "aFeatureOfANewerRuntime"}, Menu{"undo", "redo", "-", "emoji"}},
        {{"copyImage", "saveImageAs", "copyImageLocation"}, Menu{"copyImage"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.offered));
      EXPECT_EQ(page.ContextMenu(c.offered), c.shown);
    }
  }

  {
    SCOPED_TRACE("the page's process ends: the page is loaded again and works");
    const int loads = page.Loads();
    // Must not cause a reload of its own; the exact count of loads + 1 below would catch it.
    page.FailProcess(shell::standin::kRenderProcessUnresponsive);  // the web view asks the user itself
    page.FailProcess(shell::standin::kRenderProcessExited);
    // The call is posted after the new load, so its answer comes from the reloaded page.
    EXPECT_TRUE(eventually([&] { return page.Loads() > loads; })) << "not reloaded";
    page.Post(own("index.html"), call(7, "Test.Echo", {"снова"}));
    EXPECT_EQ(answer(page, 7)["result"], "\"снова\"");
    EXPECT_EQ(page.Loads(), loads + 1);
    EXPECT_EQ(page.Location(), own("index.html"));
  }

  {
    SCOPED_TRACE("the browser's process ends: the window closes");
    // Has to stay the last step, as `window` is no longer valid after it.
    page.FailProcess(shell::standin::kBrowserProcessExited);
    EXPECT_TRUE(eventually([&] { return IsWindow(window) == FALSE; })) << "the window stayed";
  }
}

TEST(WindowProgramWin32Test, ThePageTheServiceAndTheWindowThroughTheWebViewsInterfaces) {
  // Declared before the service, so it is destroyed after it and the address the service was given
  // stays served for the service's whole life.
  app::testing::BankServer bank;
  // Set before the shell runs, so that no step can start a real browser.
  shell::SetURLOpener(&recordOpened);
  app::Service service = app::NewService({.bankURL = bank.ServiceURL()});
  bool ran = false;
  shell::Options options = WindowOptions(*service.app, [&](shell::AppContext& ctx) {
    theProgramAsThePageSeesIt(ctx);
    ran = true;
    // Closed by the browser's end already, unless a step above failed early.
    PostMessageW(static_cast<HWND>(ctx.NativeWindow()), WM_CLOSE, 0, 0);
  });
  // Added by this test alone. It hands back its first argument, which lets the steps check the
  // message path without the bank.
  options.methods["Test.Echo"] = [](const base::Context&, const Json& args) -> base::Result<Json> {
    return args.at(0);
  };
  // Captured by reference in options.warn, so the list and its mutex have to outlive shell::Run.
  std::vector<std::string> warnings;
  std::mutex warningsMu;
  options.warn = [&](std::string_view w) {
    std::lock_guard lock(warningsMu);
    warnings.emplace_back(w);
  };
  // Returns once the window has closed; from here on the lists are read without their locks.
  const base::Status status = shell::Run(options);
  ASSERT_TRUE(status) << status.error().Message();
  // Shows that the steps were started, not that they passed: it is also set after an ASSERT inside
  // them has returned early.
  EXPECT_TRUE(ran);
  // The refused navigations were logged, nothing else went wrong.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "shell: malformed message from the page", "shell: malformed message from the page",
                          "shell: navigation refused: \"https://example.com/\"",
                          "shell: navigation refused: \"file:///C:/Windows/win.ini\"",
                          "shell: navigation refused: \"https://example.com/popup\"",
                          "shell: navigation refused: \"javascript:alert(1)\"",
                          "shell: the page's process ended; the page is loaded again",
                          "shell: the web view's browser process ended; the window closes"}));
  EXPECT_EQ(openedInsideHandler, std::vector<std::string>{})
      << "the browser was called inside a web view event";
  EXPECT_EQ(shell::standin::LoadedPage().Faults(), std::vector<std::string>{});
  // One daily document for App.GetRate and one for the first day of the history; the later days of
  // the period must not be asked for one by one.
  EXPECT_EQ(bank.Queries(), (std::vector<std::string>{"09/11/2024", "08/11/2024"}));
  // The yen's id comes from the daily document, and one request spans the whole period.
  EXPECT_EQ(bank.DynamicQueries(),
            (std::vector<app::testing::BankServer::DynamicQuery>{{"08/11/2024", "12/11/2024", "R01820"}}));
  shell::SetURLOpener(nullptr);
}

}  // namespace
}  // namespace zentora::gui
