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

TEST(ShellCoreTest, BridgeListsTheBoundMethods) {
  std::map<std::string, Method> methods;
  methods["App.Convert"] = nullptr;
  methods["App.GetRate"] = nullptr;
  const std::string script = BridgeScript(methods);
  EXPECT_NE(script.find(R"(["App.Convert","App.GetRate"])"), std::string::npos);
  EXPECT_NE(script.find("JSON.parse(text)"), std::string::npos);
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

}  // namespace
}  // namespace zentora::shell::detail
