#include "shell/shell_core.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace zentora::shell::detail {
namespace {

TEST(ShellCoreTest, ContentTypesByExtension) {
  EXPECT_EQ(ContentType("index.html"), "text/html");
  EXPECT_EQ(ContentType("styles/main.css"), "text/css");
  EXPECT_EQ(ContentType("scripts/utils.js"), "text/javascript");
  EXPECT_EQ(ContentType("images/logo.webp"), "image/webp");
  EXPECT_EQ(ContentType("README"), "application/octet-stream");
}

TEST(ShellCoreTest, FindsFilesByPathOnly) {
  static const unsigned char a[] = "a";
  static const unsigned char b[] = "b";
  const File files[] = {{"index.html", a}, {"scripts/utils.js", b}};
  EXPECT_EQ(FindFile(files, "/index.html"), &files[0]);
  EXPECT_EQ(FindFile(files, "scripts/utils.js"), &files[1]);
  EXPECT_EQ(FindFile(files, "/scripts/../index.html"), nullptr);
  EXPECT_EQ(FindFile(files, "/missing.js"), nullptr);
}

TEST(ShellCoreTest, OnlyWebAndMailAddressesLeaveTheProgram) {
  for (const char* ok : {"https://example.org/", "HTTP://x", "mailto:team@example.org"}) {
    EXPECT_TRUE(IsExternalURL(ok)) << ok;
  }
  for (const char* bad :
       {"file:///etc/passwd", "javascript:alert(1)", "zentora://app/index.html", "", "ftp://x"}) {
    EXPECT_FALSE(IsExternalURL(bad)) << bad;
  }
}

TEST(ShellCoreTest, BridgeListsTheBoundMethodsOverItsTransport) {
  std::map<std::string, Method> methods;
  methods["App.Convert"] = nullptr;
  methods["App.GetRate"] = nullptr;
  for (const char* transport : {"webkit-transport.js", "windows-transport.js"}) {
    SCOPED_TRACE(transport);
    const std::string script = BridgeScript(methods, BridgeFile(transport));
    EXPECT_NE(script.find(R"(["App.Convert","App.GetRate"])"), std::string::npos);
    EXPECT_NE(script.find("JSON.parse(text)"), std::string::npos);
    EXPECT_NE(script.find(BridgeFile(transport)), std::string::npos);
  }
}

// The policy differs between the web views only in how they name the app's
// own files: no inline script, nothing from anywhere else.
TEST(ShellCoreTest, PolicyAllowsOnlyTheAppsOwnFiles) {
  EXPECT_EQ(ContentSecurityPolicy("zentora:"),
            "default-src 'none'; script-src zentora:; style-src zentora:; img-src zentora: data:; "
            "font-src zentora:; connect-src zentora:; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(ContentSecurityPolicy("'self'"),
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'");
}

// `n` arrays, one inside the other, around `inner`.
std::string nested(int n, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(n), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(n), ']');
}

// A call of App.Echo whose one argument is `arg`, as the bridge writes it.
std::string echo(std::string_view arg) {
  return R"({"method":"App.Echo","args":[)" + std::string(arg) + "]}";
}

// A call of `length` bytes in all, its argument a string of x.
std::string echoOfLength(std::size_t length) {
  const std::size_t frame = echo(R"("")").size();
  return echo("\"" + std::string(length - frame, 'x') + "\"");
}

// What the page posts is read within its limits, the length checked before
// anything else: past them the call is answered with an error, never read.
TEST(ShellCoreTest, ReadsCallsWithinTheirLengthAndNesting) {
  struct Case {
    const char* what;
    std::string text;
    const base::Kind* error;  // null: read
  };
  const Case cases[] = {
      {"a call of the page", R"({"method":"App.Convert","args":[{"amount":1.5,"currency":"USD"}]})", nullptr},
      {"no arguments", R"({"method":"App.SendStar"})", nullptr},
      {"at the length limit", echoOfLength(kMaxMessageBytes), nullptr},
      {"a byte past it", echoOfLength(kMaxMessageBytes + 1), &ErrMessageTooLong},
      {"2 MB nested a million deep", nested(1'000'000), &ErrMessageTooLong},
      {"at the nesting limit", echo(nested(kMaxMessageDepth - 2)), nullptr},
      {"a level past it", echo(nested(kMaxMessageDepth - 1)), &ErrMessageTooDeep},
      {"short and nested 20000 deep", echo(nested(20'000)), &ErrMessageTooDeep},
      {"objects count as arrays do", echo(R"({"a":{"b":)" + nested(kMaxMessageDepth - 3) + "}}"),
       &ErrMessageTooDeep},
      {"brackets in strings do not nest", echo("\"" + nested(100) + "\""), nullptr},
      {"nor after an escaped quote", echo(R"("\")" + nested(100) + "\""), nullptr},
      {"but after an escaped backslash they do", echo(R"("\\",)" + nested(100)), &ErrMessageTooDeep},
      {"not JSON", "{not json", &ErrMalformedCall},
      {"unbalanced, and never deeper than it reads", "]]]]" + nested(kMaxMessageDepth), &ErrMalformedCall},
      {"not a call", "[]", &ErrMalformedCall},
      {"a method that is no name", R"({"method":1,"args":[]})", &ErrMalformedCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto call = ParseCall(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(call) << call.error().Message();
      EXPECT_EQ(Json::parse(c.text).value("args", Json::array()), call->args);
    } else {
      ASSERT_FALSE(call);
      EXPECT_TRUE(call.error().Is(*c.error)) << call.error().Message();
    }
  }
  const auto call = ParseCall(R"({"method":"App.GetRate","args":["USD","09.11.2024"],"extra":true})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->method, "App.GetRate");
  EXPECT_EQ(call->args, Json({"USD", "09.11.2024"}));
}

// The closing order's stops: latest first, once; one added while or after
// they run (a stop that registers another, a thread that registers late)
// runs at once instead of being lost.
TEST(ShellCoreTest, CloseStopsRunLatestFirstOnceAndLateOnesAtOnce) {
  CloseStops stops;
  std::vector<std::string> ran;
  stops.Add([&] { ran.emplace_back("first"); });
  stops.Add([&] {
    ran.emplace_back("second");
    stops.Add([&] { ran.emplace_back("added while closing"); });
  });
  EXPECT_TRUE(ran.empty());
  stops.Run();
  stops.Add([&] { ran.emplace_back("added after"); });
  stops.Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "added while closing", "first", "added after"}));
}

// A task for the window's thread, here a thread of the test's: it runs and is
// waited for while the window is alive; once the window stops taking work it
// is not run, and a task the window never gets to gives up when the context ends.
TEST(ShellCoreTest, RunOnWindowAndWaitRunsOnlyWhileTheWindowTakesWork) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto alive = std::make_shared<std::atomic<bool>>(true);
  std::vector<std::thread> window;
  const PostToWindow post = [&](std::function<void()> task) { window.emplace_back(std::move(task)); };
  const PostToWindow drop = [](const std::function<void()>&) {};
  int ran = 0;
  EXPECT_TRUE(RunOnWindowAndWait(post, alive, ctx, [&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  cancel();
  EXPECT_FALSE(RunOnWindowAndWait(drop, alive, ctx, [&] { ++ran; }));
  alive->store(false);
  EXPECT_FALSE(RunOnWindowAndWait(post, alive, ctx, [&] { ++ran; }));
  for (auto& t : window) {
    t.join();
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(window.size(), 1u);
}

// The page's right-click menu, written as one letter an entry: 'w' wanted,
// 'x' dropped, '-' a separator; what stays, in the same letters.
TEST(ShellCoreTest, MenuKeepsWantedEntriesAndOnlySeparatorsBetweenThem) {
  const struct {
    std::string offered;
    std::string kept;
  } cases[] = {
      {"", ""},         {"www", "www"},     {"xxx", ""},  {"-w-w-", "w-w"}, {"--w--w--", "w-w"},
      {"wx-xw", "w-w"}, {"w-x-x-w", "w-w"}, {"x-x-", ""}, {"w-x", "w"},     {"---", ""},
  };
  for (const auto& c : cases) {
    std::vector<MenuEntry> entries;
    for (const char e : c.offered) {
      entries.push_back({.separator = e == '-', .wanted = e == 'w'});
    }
    const std::vector<bool> keep = KeptMenuEntries(entries);
    std::string kept;
    for (std::size_t i = 0; i < keep.size(); ++i) {
      if (keep[i]) {
        kept += c.offered[i];
      }
    }
    EXPECT_EQ(kept, c.kept) << c.offered;
  }
}

}  // namespace
}  // namespace zentora::shell::detail
