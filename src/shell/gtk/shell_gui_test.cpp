// Runs the real shell in a real window (under the test's own X server) with a
// small page, and checks the bridge, the page's files, navigation, events, the
// right-click menu and the window from the start-up hook.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "shell/engine.h"
#include "shell/shell.h"
#include "shell/testing/page_driver.h"

namespace zentora::shell {
namespace {

using namespace std::chrono_literals;

// Wraps the text without copying it, so the text must outlive the shell that serves it. The page
// constants below have static storage and meet that.
std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The ids are handles for the tests: `p` for text and encoding, `out` for a web link, `mail` for a
// link whose program cannot start. The inline script is there to be blocked, so `window.inlineRan`
// must stay undefined.
constexpr std::string_view kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="styles/test.css">
<script src="scripts/test.js"></script></head>
<body><p id="p">Зентора</p><a id="out" href="https://example.org/about?x=1">сайт</a>
<a id="mail" href="mailto:hello@zentora.example">почта</a><script>window.inlineRan = true;</script></body></html>)";
constexpr std::string_view kCss = "body { background-color: rgb(1, 2, 3); }";
// Runs while the head is parsed and records whether `window.backend` was already an object then. A
// bridge put in after the page's own scripts would leave `scriptRan` false.
constexpr std::string_view kJs = "window.scriptRan = typeof window.backend === 'object';";

// `body` is written as a function body, with `return` and `await`. Its constants end with the
// call, so anything a later call must see is hung on the page's `window`.
Json run(AppContext& app, std::string_view body, const Json& args = Json::object()) {
  return testing::PageDriver(app).Run(body, args);
}

// For results that arrive on their own time, such as a finished load or a delivered event, where a
// single `run` could read too early.
bool await(AppContext& app, std::string_view body, const Json& want) {
  return testing::PageDriver(app).Await(body, want, 10s);
}

// Files under `dir`, relative to it.
std::set<std::string> filesUnder(const std::string& dir) {
  // A sorted set of relative paths lets two listings be compared with ==. Directories are left
  // out, so a new empty folder does not count as a difference.
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out.insert(std::filesystem::relative(entry.path(), dir).string());
    }
  }
  return out;
}

// A stand-in default browser for http and https that writes down each
// address, and a default mail program that cannot be started.
void installFakeBrowser(const std::string& home) {
  // Opening with "w" replaces files of the same name, including the user's mimeapps.list, so
  // `home` has to be a scratch folder.
  std::filesystem::create_directories(home + "/.local/share/applications");
  std::filesystem::create_directories(home + "/.config");
  const std::string script = home + "/fake-browser";
  std::FILE* sh = std::fopen(script.c_str(), "w");
  // fprintf turns %% into %, so with a home of /tmp/h the script's second line reads: printf
  // '%s\n' "$1" >> "/tmp/h/opened.txt". Every launch thus appends one address on a line of its
  // own, in launch order.
  std::fprintf(sh, "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> \"%s/opened.txt\"\n", home.c_str());
  std::fclose(sh);
  // fopen creates the file without the execute bit, and the desktop entry below runs it as a
  // program.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::FILE* desktop = std::fopen((home + "/.local/share/applications/fake-browser.desktop").c_str(), "w");
  // The doubled %%u is written as %u, the desktop entry field that is replaced by one address. The
  // script receives it as $1.
  std::fprintf(desktop,
               "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\n"
               "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
               script.c_str());
  std::fclose(desktop);
  std::FILE* mail = std::fopen((home + "/.local/share/applications/missing-mail.desktop").c_str(), "w");
  // The entry is well formed and claims mailto, but nothing here creates the program it names. The
  // lookup of a handler succeeds and the start fails, which is the failure the mail link needs.
  std::fprintf(mail,
               "[Desktop Entry]\nType=Application\nName=Missing mail\nExec=%s/no-such-mail-program %%u\n"
               "MimeType=x-scheme-handler/mailto;\n",
               home.c_str());
  std::fclose(mail);
  std::FILE* mime = std::fopen((home + "/.config/mimeapps.list").c_str(), "w");
  // Ties the schemes to the two entries by file name. GIO reads this list from ~/.config unless
  // XDG_CONFIG_HOME points elsewhere.
  std::fprintf(mime,
               "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
               "x-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/mailto=missing-mail.desktop\n");
  std::fclose(mime);
}

TEST(ShellGuiTest, RealWindowAndBridge) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  installFakeBrowser(home);
  // Listed after the fake browser is installed, so its four files are in both listings and do not
  // show up as new at the end.
  const std::set<std::string> before = filesUnder(home);

  // `opts.files` is a span over this array, so the array has to live until Run() returns.
  const File files[] = {
      {"index.html", bytes(kIndex)}, {"styles/test.css", bytes(kCss)}, {"scripts/test.js", bytes(kJs)}};
  // Warnings can come from any thread that uses the shell, so the list is guarded both when
  // written and when read at the end.
  std::mutex logMu;
  std::vector<std::string> warnings;

  Options opts;
  opts.title = "Зентора — проверка";
  // Minimum, maximum and starting size agree, so the 376 by 822 read back from GTK further down is
  // the one size allowed.
  opts.width = opts.minWidth = opts.maxWidth = 376;
  opts.height = opts.minHeight = opts.maxHeight = 822;
  opts.resizable = false;
  opts.className = "ZentoraWindow";
  opts.files = files;
  opts.warn = [&](std::string_view m) {
    std::lock_guard lock(logMu);
    warnings.emplace_back(m);
  };
  // A second argument is a delay in milliseconds, by which the page can make calls overlap and
  // finish out of order. A call without arguments answers null.
  opts.methods["App.Echo"] = [](const base::Context&, const Json& args) -> base::Result<Json> {
    if (args.size() > 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(args[1].get<int>()));
    }
    return args.empty() ? Json() : args[0];
  };
  // If an answer were pasted into script markup, this text would close the script and start
  // another that sets `window.pwned`. Carried as JSON it stays a plain string.
  opts.methods["App.Script"] = [](const base::Context&, const Json&) -> base::Result<Json> {
    return Json{{"text", "</script><script>window.pwned = 1</script>"}};
  };
  opts.methods["App.Fail"] = [](const base::Context&, const Json&) -> base::Result<Json> {
    return base::Fail(base::Error::Plain("сбой источника"));
  };
  std::atomic<bool> hookRan{false};
  // The hook has a thread of its own, so it can block on the page while the main thread runs the
  // window. A failed ASSERT in here leaves the hook, not the test body.
  opts.onStartup = [&](AppContext& app) {
    hookRan = true;
    // The hook starts without waiting for the page, so reading the document before this point
    // could find it half loaded.
    ASSERT_TRUE(
        await(app, "return location.href + ' ' + document.readyState;", "zentora://app/index.html complete"));

    // The page's own files, with their styles, and no inline script under the policy.
    EXPECT_EQ(run(app, "return getComputedStyle(document.body).backgroundColor;"), "rgb(1, 2, 3)");
    EXPECT_EQ(run(app, "return document.getElementById('p').textContent;"), "Зентора");
    EXPECT_EQ(run(app, "return window.scriptRan === true;"), true);
    EXPECT_EQ(run(app, "return window.inlineRan === undefined;"), true);
    EXPECT_EQ(run(app, "return location.href;"), "zentora://app/index.html");

    // Calls: JSON in, JSON out; overlapping calls each get their own answer.
    EXPECT_EQ(run(app, "return await window.backend.App.Echo({a: 1, s: 'курс'});"),
              (Json{{"a", 1}, {"s", "курс"}}));
    // Call i sleeps 200 - 20 * i ms: call 0 takes 200 ms and call 9 takes 20, so the answers come
    // back roughly in reverse. Promise.all keeps the order of the calls, so 0 to 9 appears only if
    // every answer reached its own Promise.
    EXPECT_EQ(run(app, R"(
      const calls = [];
      for (let i = 0; i < 10; i++) calls.push(window.backend.App.Echo(i, 200 - i * 20));
      return await Promise.all(calls);)"),
              Json({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(run(app, R"(
      const r = await window.backend.App.Script();
      return [r.text, window.pwned === undefined];)"),
              Json({"</script><script>window.pwned = 1</script>", true}));
    EXPECT_EQ(run(app, R"(
      try { await window.backend.App.Fail(); return 'resolved'; }
      catch (e) { return String(e && e.message ? e.message : e); })"),
              "сбой источника");
    // No App.Convert is registered in this test, so the page must not see one. If the object were
    // not frozen, the expression would give false instead of a type name.
    EXPECT_EQ(run(app, "return Object.isFrozen(window.backend) && typeof window.backend.App.Convert;"),
              "undefined");

    // A message past the limits, through the bridge or straight to its
    // handler, is answered with an error, and the program lives on.
    struct LimitCase {
      const char* what;
      // A JavaScript expression pasted after `await`, which may use the `handler` and `nest`
      // defined in the program around it.
      const char* post;  // the message
      const char* answer;
    };
    // Each case is built to meet one limit. 20000 brackets each way make about 40000 characters,
    // under the 64 KiB (65536) a message may have, so depth alone refuses it; 70000 flat
    // characters fail on length alone. The last case, with 60000 characters and 29 arrays inside
    // two more, must still pass.
    const LimitCase kLimits[] = {
        {"2 MB nested a million deep",
         R"(handler.postMessage('{"method":"App.Echo","args":' + '['.repeat(1e6) + ']'.repeat(1e6) + '}'))",
         "shell: the call is too long"},
        {"an argument of 70000 characters", "window.backend.App.Echo('x'.repeat(70000))",
         "shell: the call is too long"},
        {"short and nested 20000 deep",
         R"(handler.postMessage('{"method":"App.Echo","args":' + '['.repeat(2e4) + ']'.repeat(2e4) + '}'))",
         "shell: the call is nested too deep"},
        {"an argument nested 40 deep", "window.backend.App.Echo(nest(40))",
         "shell: the call is nested too deep"},
        {"an object, not text", "handler.postMessage({ method: 'App.Echo', args: [] })",
         "shell: malformed call"},
        {"within the limits", "window.backend.App.Echo(['x'.repeat(60000), nest(29)])", "answered"},
    };
    for (const LimitCase& c : kLimits) {
      EXPECT_EQ(run(app, std::string(R"(
        const handler = window.webkit.messageHandlers.zentora;
        const nest = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
        try { await )") + c.post +
                             R"(; return 'answered'; }
        catch (e) { return String(e && e.message ? e.message : e); })"),
                c.answer)
          << c.what;
    }
    // An ordinary call after the refused ones shows that the bridge still answers.
    EXPECT_EQ(run(app, "return await window.backend.App.Echo('после');"), "после");

    // Events from the program reach subscribers.
    run(app, "window.got = 0; window.backend.on('about:open', () => { window.got++; }); return true;");
    app.Emit("about:open");
    EXPECT_TRUE(await(app, "return window.got;", 1));

    // Leaving the page is refused.
    run(app, "location.href = 'https://example.org/'; return true;");
    // The assignment returns before the navigation is decided. Without the pause the old address
    // could be read simply because nothing had happened yet.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run(app, "return location.href;"), "zentora://app/index.html");
    // The array evaluates the assignment first and then yields its second element, so the program
    // returns 1 whatever becomes of the navigation.
    EXPECT_EQ(run(app, "return [location.href = 'file:///etc/hostname', 1][1];"), 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run(app, "return location.href;"), "zentora://app/index.html");

    // A link the user follows opens in the default browser, not in the window.
    run(app, "document.getElementById('out').click(); return true;");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run(app, "return location.href;"), "zentora://app/index.html");
    EXPECT_EQ(run(app, "return await window.backend.openURL('https://example.org/help');"), nullptr);
    // Both outcomes are turned into text, so the refusal comes back as a value to compare and not
    // as a failed run.
    EXPECT_EQ(run(app,
                  "return await window.backend.openURL('file:///etc/passwd').then(() => 'opened', (e) => "
                  "'refused');"),
              "refused");
    // A followed link whose program cannot start: the page hears of it.
    run(app,
        "window.linkFailures = 0; window.backend.on('link:failed', () => { window.linkFailures++; }); "
        "document.getElementById('mail').click(); return true;");
    EXPECT_TRUE(
        await(app, "return [window.linkFailures, location.href];", Json({1, "zentora://app/index.html"})));
    EXPECT_EQ(run(app,
                  "return await window.backend.openURL('mailto:hello@zentora.example').then(() => 'opened', "
                  "(e) => 'failed');"),
              "failed");

    // The window: its size, fixed, and its class.
    auto* window = static_cast<GtkWindow*>(app.NativeWindow());
    int w = 0, h = 0;
    gboolean resizable = TRUE;
    // GTK is used from the window's thread, and this is the hook's. The values are filled in by
    // reference and read right after, so the call must have finished by the time it returns.
    testing::OnWindowThread([&] {
      gtk_window_get_size(window, &w, &h);
      resizable = gtk_window_get_resizable(window);
    });
    EXPECT_EQ(w, 376);
    EXPECT_EQ(h, 822);
    EXPECT_FALSE(resizable);
    std::string found;
    // xdotool prints a line for each window it finds. If it is not installed or finds none,
    // `found` stays empty and the check below fails.
    if (FILE* p = popen("xdotool search --class ZentoraWindow 2>/dev/null", "r")) {
      char buf[128];
      while (fgets(buf, sizeof buf, p) != nullptr) {
        found += buf;
      }
      pclose(p);
    }
    EXPECT_FALSE(found.empty()) << "no window of class ZentoraWindow";

    // The page's right-click menu keeps what means something here: a
    // browser's entries go, with the separators they leave at either end or
    // doubled, and a menu left empty is not shown at all.
    constexpr int kSep = -1;
    struct MenuCase {
      std::vector<int> given, want;
      bool shown;
    };
    // In the second case, dropping back, reload and inspect leaves separator, copy, separator,
    // separator, which must shrink to copy alone. In the third, dropping the two link entries
    // leaves two separators side by side, which must become one.
    const MenuCase kMenus[] = {
        {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
          WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {},
         false},
        {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSep, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY},
         true},
        {{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          kSep, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, kSep,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
         true},
    };
    for (const MenuCase& c : kMenus) {
      std::vector<int> left;
      gboolean suppressed = FALSE;
      testing::OnWindowThread([&] {
        WebKitContextMenu* menu = webkit_context_menu_new();
        for (const int action : c.given) {
          webkit_context_menu_append(menu, action == kSep
                                               ? webkit_context_menu_item_new_separator()
                                               : webkit_context_menu_item_new_from_stock_action(
                                                     static_cast<WebKitContextMenuAction>(action)));
        }
        // Emitted on the window's direct child, which must therefore be the web view. The handler
        // gets null for the event and the hit test, edits `menu` in place, and returns TRUE to
        // keep the menu from being shown.
        g_signal_emit_by_name(gtk_bin_get_child(GTK_BIN(window)), "context-menu", menu, nullptr, nullptr,
                              &suppressed);
        for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
          auto* item = static_cast<WebKitContextMenuItem*>(l->data);
          left.push_back(webkit_context_menu_item_is_separator(item)
                             ? kSep
                             : webkit_context_menu_item_get_stock_action(item));
        }
        // The items and the list belong to the menu, so it is released only after they have been
        // read.
        g_object_unref(menu);
      });
      EXPECT_EQ(left, c.want) << ::testing::PrintToString(c.given);
      EXPECT_EQ(suppressed == FALSE, c.shown) << ::testing::PrintToString(c.given);
    }

    // Once the window has closed, whatever this thread still asks of it is
    // answered, not waited on: a hang here is the fault.
    testing::CloseWindow(app);
    // New work is refused before the context ends, so calls made after this wait are certain to
    // meet a closed window.
    app.Context().Wait();
    // Brings Status and Result<Json> to one type for the table. A success becomes an empty
    // optional, which the loop below counts as a failure.
    const auto err = [](const auto& result) {
      return result ? std::optional<base::Error>() : result.error();
    };
    // The calls are made while the table is built, before any check. `app` is still valid because
    // Run() joins this hook before it tears the shell down.
    const std::pair<const char*, std::optional<base::Error>> kAfterClose[] = {
        {"SetSize", err(app.SetSize(376, 700))},
        {"SetMinSize", err(app.SetMinSize(376, 700))},
        {"SetMaxSize", err(app.SetMaxSize(376, 700))},
        {"Centre", err(app.Centre())},
        {"OpenURL", err(app.OpenURL("https://example.org/late"))},
        {"RunInPage", err(app.RunInPage("return 1;", Json::object(), std::chrono::seconds(5)))},
        {"SaveSnapshot", err(app.SaveSnapshot(std::string(home) + "/late.png"))},
    };
    for (const auto& [what, e] : kAfterClose) {
      ASSERT_TRUE(e.has_value()) << what;
      EXPECT_TRUE(e->Is(ErrWindowClosed)) << what << ": " << e->Message();
    }
    // These two return nothing to check; they just have to come back.
    app.Emit("about:open");
    app.Warn("after the close");
  };

  // Blocks until the hook closes the window. The hook has been joined by then, so the locals it
  // captured by reference can be read here.
  auto status = shell::Run(opts);
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_TRUE(hookRan.load());
  {
    std::lock_guard lock(logMu);
    bool refused = false;
    for (const auto& w : warnings) {
      refused = refused || w.find("navigation refused") != std::string::npos;
    }
    EXPECT_TRUE(refused) << ::testing::PrintToString(warnings);
  }

  // The browser got the link and the page's request, and nothing else.
  std::string opened;
  if (std::FILE* f = std::fopen((std::string(home) + "/opened.txt").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
      opened += buf;
    }
    std::fclose(f);
  }
  // The order is that of the clicks above. The file address, the mail address and the one asked
  // for after the close must all be missing.
  EXPECT_EQ(opened, "https://example.org/about?x=1\nhttps://example.org/help\n");

  // WebKit kept its data in memory: nothing else was written under the home folder.
  std::set<std::string> after = filesUnder(home);
  // The fake browser wrote this file itself, so it is not data left by the web view.
  after.erase("opened.txt");
  EXPECT_EQ(after, before);
}

// Launches of the default program for an address, held until the test ends them.
std::mutex launchesMu;
// Filled on the main thread and read from the hook's, hence the mutex. An entry stays after its
// callback is moved out, so the address can still be checked at the end.
std::vector<std::pair<std::string, std::function<void(base::Status)>>> launches;

// Keeps `done` without calling it, which leaves the launch pending for as long as the test likes.
void holdLaunch(const std::string& url, std::function<void(base::Status)> done) {
  std::lock_guard lock(launchesMu);
  launches.emplace_back(url, std::move(done));
}

// Runs `fn` on the main thread at a later turn of its loop, without waiting:
// after the window has closed, that is while the shell runs what is left.
void later(std::function<void()> fn) {
  // The function is moved to the heap because it outlives this call. G_SOURCE_REMOVE makes it run
  // once, and the last callback frees it when the source is destroyed. Sources may be added from
  // any thread, so the hook can call this.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// GLib's criticals (a call on a destroyed object, for one), counted.
std::atomic<int> criticals{0};

void countCriticals(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  // `level` is a set of flags and can carry others beside the critical one, so it is masked, not
  // compared. The message still goes on to GLib's default handler and stays visible in the output.
  if ((level & G_LOG_LEVEL_CRITICAL) != 0) {
    ++criticals;
  }
  g_log_default_handler(domain, level, message, data);
}

// A page calling without end meets the bound on waiting calls; a link whose
// program fails only after the window has gone touches nothing of it.
TEST(ShellGuiTest, CallsPastTheQueueAndALinkFailingAfterTheClose) {
  const File files[] = {
      {"index.html", bytes(kIndex)}, {"styles/test.css", bytes(kCss)}, {"scripts/test.js", bytes(kJs)}};
  std::mutex logMu;
  std::vector<std::string> warnings;
  base::Event go;
  Options opts;
  opts.title = "Зентора — проверка";
  opts.className = "ZentoraWindow";
  opts.files = files;
  // One call runs and two wait, so three are accepted and a fourth is over the bound.
  opts.workers = 1;
  opts.waitingCalls = 2;
  opts.warn = [&](std::string_view m) {
    std::lock_guard lock(logMu);
    warnings.emplace_back(m);
  };
  opts.methods["App.Hold"] = [&](const base::Context& ctx, const Json&) -> base::Result<Json> {
    // Holds the single worker until the test sets `go`. The context is passed along because it
    // ends when the window closes.
    go.Wait(ctx);
    return Json("held");
  };
  std::atomic<bool> failedLate{false};
  SetURLOpener(&holdLaunch);
  // The log handler belongs to the whole process, so it is put back after Run() for the tests that
  // follow.
  g_log_set_default_handler(&countCriticals, nullptr);
  opts.onStartup = [&](AppContext& app) {
    ASSERT_TRUE(
        await(app, "return location.href + ' ' + document.readyState;", "zentora://app/index.html complete"));
    // The three Promises are kept on `window` because they are still pending when this program
    // returns, and a later one awaits them.
    EXPECT_EQ(run(app, R"(
      window.held = [1, 2, 3].map(() => window.backend.App.Hold());
      try { await window.backend.App.Hold(); return 'queued'; }
      catch (e) { return String(e && e.message ? e.message : e); })"),
              "shell: too many calls are waiting");
    // One Set() has to release three calls that run one after another on the single worker, so the
    // event must stay set.
    go.Set();
    EXPECT_EQ(run(app, "return await Promise.all(window.held);"), Json({"held", "held", "held"}));

    run(app, "document.getElementById('mail').click(); return true;");
    // The click returns before the launch is asked for. Closing earlier could leave no launch
    // pending, and the late failure would not be tried.
    ASSERT_TRUE(testing::Eventually([] {
      std::lock_guard lock(launchesMu);
      return launches.size() == 1;
    }));
    testing::CloseWindow(app);
    app.Context().Wait();
    // Criticals logged up to here are not the late callback's doing, so they are taken as the
    // baseline.
    const int before = criticals.load();
    // `before` is copied because the hook's frame is gone when this runs; `failedLate` belongs to
    // the test and outlives Run().
    later([&failedLate, before] {
      std::function<void(base::Status)> done;
      {
        std::lock_guard lock(launchesMu);
        // Taken out under the lock but called after it is released: `holdLaunch` takes the same
        // mutex, which cannot be locked twice by one thread.
        done = std::move(launches.at(0).second);
      }
      done(base::Fail(base::Error::Plain("no program for the address")));
      EXPECT_EQ(criticals.load(), before);
      failedLate = true;
    });
  };
  auto status = shell::Run(opts);
  SetURLOpener(nullptr);
  g_log_set_default_handler(&g_log_default_handler, nullptr);
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  // Shows that the main loop still turned after the close. Otherwise the checks inside the late
  // callback would have been skipped unnoticed.
  EXPECT_TRUE(failedLate.load());
  std::lock_guard lock(logMu);
  // Neither the call refused at the bound nor the late failure of the link may produce a warning.
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  std::lock_guard launched(launchesMu);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].first, "mailto:hello@zentora.example");
}

}  // namespace
}  // namespace zentora::shell
