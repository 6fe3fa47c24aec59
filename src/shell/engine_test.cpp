/*
 * Drives the engine through whole sessions with a fake platform, so no display or browser is
 * needed. Calls go in through the engine or its AppContext side, the engine posts work to the fake
 * window's thread, and that thread writes down what it was asked. Each test then compares that
 * log, the replies kept in Answers and the lines kept in Warnings with exact expected lists. As
 * several threads write these records, they are behind mutexes, and a test settles the window
 * before it reads them. The collectors and the window are declared before the engine, so they
 * outlive it.
 */
#include "shell/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentora::shell {
namespace {

using namespace std::chrono_literals;

// A window's thread without a window: what is posted runs in order on a
// thread of its own, and what the engine asks of the platform is written down
// (with a fault for anything asked off that thread).
class FakeWindow final : public Platform {
 public:
  // The thread starts at once, and loop() may take the lock before this constructor returns.
  FakeWindow() : thread_([this] { loop(); }) {}
  // Set under the lock, the flag cannot slip in between the loop's check and its sleep, which
  // would lose the wake-up. The join has to come before the queue and the mutex are destroyed.
  ~FakeWindow() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void Post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  // Runs `fn` on the window's thread, as one of its events, and waits for it.
  void Run(const std::function<void()>& fn) {
    // The event and `fn` are captured by reference, which holds because this frame stays until
    // Set. Called from the window's own thread it would wait for ever, as the task could not start
    // before the current one ends.
    base::Event done;
    Post([&] {
      fn();
      done.Set();
    });
    done.Wait();
  }
  // Waits until what is posted so far has run.
  void Settle() {
    // The queue is first in, first out, so an empty task finishes after those queued before it.
    // What these tasks post in their turn may land behind it and is not waited for.
    Run([] {});
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

  void ApplySizeLimits(const SizeLimits& l) override {
    write(base::Format("limits %dx%d..%dx%d", l.minWidth, l.minHeight, l.maxWidth, l.maxHeight));
  }
  void Resize(int width, int height) override {
    write(base::Format("resize %dx%d", width, height));
    // Each resize starts the count again, so HasSize answers false, false, then true on the third
    // poll. A caller that asks just once sees the old size.
    polls_ = 0;
  }
  bool HasSize(int, int) override { return ++polls_ >= 3; }  // the window manager agrees later
  void Centre() override { write("centre"); }
  void SendEvent(const std::string& name) override { write("event " + name); }
  void OpenURL(const std::string& url, std::function<void(base::Status)> done) override {
    write("open " + url);
    // `done` runs before OpenURL returns, on the thread that asked.
    done(openFails ? base::Fail(base::Error::Plain("no program for the address")) : base::Ok());
  }
  void RunScript(const std::string& body, const std::string& args,
                 std::function<void(base::Result<Json>)> done) override {
    write("script");
    // The script is not run: its body and parsed arguments come back as the result, so a test can
    // see what reached the platform.
    done(Json{{"body", body}, {"args", Json::parse(args)}});
  }
  void Snapshot(const std::string& pngPath, std::function<void(base::Status)> done) override {
    write("snapshot " + pngPath);
    done(base::Ok());
  }
  void* NativeWindow() override { return this; }

  bool openFails = false;  // set before the test's first use

 private:
  void write(std::string entry) {
    std::lock_guard lock(mu_);
    // Tasks are posted once construction is over, so thread_ is set by the time one of them gets
    // here. The prefix makes a call from a wrong thread fail the exact log comparisons.
    log_.push_back(std::this_thread::get_id() == thread_.get_id() ? std::move(entry)
                                                                  : "off-thread: " + entry);
  }
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        // Stopping alone does not end the loop: the queue is emptied first, so tasks posted before
        // the destructor still run.
        if (tasks_.empty()) {
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run without the lock, since a task may itself call Post or write, which take the same
      // non-recursive mutex.
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::string> log_;
  int polls_ = 0;  // the window's thread's
  // Declared last because members are initialised in this order: the loop uses the mutex, the
  // queue and the flag as soon as it starts.
  std::thread thread_;
};

// The answers a page got, by call.
struct Answers {
  std::mutex mu;
  std::vector<std::string> got;
  base::Event any;

  Reply For(std::string call) {
    // An answer has three forms: no value when the window has closed, a value holding the reply
    // text, or a value holding an error. The reply keeps a pointer to this object, which must
    // outlive it.
    return [this, call = std::move(call)](std::optional<base::Result<std::string>> answer) {
      std::lock_guard lock(mu);
      got.push_back(call + ": " +
                    (!answer   ? "(closed)"
                     : *answer ? **answer
                               : "error: " + answer->error().Message()));
      any.Set();
    };
  }
  std::vector<std::string> Got() {
    std::lock_guard lock(mu);
    return got;
  }
};

// What the engine logged.
class Warnings {
 public:
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view w) {
      std::lock_guard lock(mu_);
      // Copies the text, as the view need not stay valid after the call.
      lines_.emplace_back(w);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The arrays include the literal's closing zero, so "<p>" is served as 4 bytes.
const unsigned char kIndex[] = "<p>";
const unsigned char kCss[] = "p{}";
const unsigned char kLogo[] = "RIFF";
const File kFiles[] = {{"index.html", kIndex}, {"styles/main.css", kCss}, {"images/logo.webp", kLogo}};

Options options() {
  Options o;
  o.files = kFiles;
  // Only the widths are limited; the heights show up as 0 in the limits logged below, as in 500x0.
  o.minWidth = 300;
  o.maxWidth = 500;
  return o;
}

// Only addresses under the page's origin are served, the origin itself with
// the start page, and every file carries the type and the policy.
TEST(EngineTest, ServesTheOwnFilesWithTheirTypeAndPolicy) {
  const Options opts = options();
  FakeWindow window;
  Engine engine(opts, window, {.url = "https://app.example.invalid", .policySource = "'self'"});
  // The last rows probe the edges: dot segments are not resolved to a file, the origin needs its
  // slash, and a longer host that merely begins with the origin is foreign. A query and a fragment
  // are ignored in the lookup.
  const struct {
    const char* url;
    const char* file;  // null: not served
  } cases[] = {
      {"https://app.example.invalid/", "index.html"},
      {"https://app.example.invalid/index.html", "index.html"},
      {"https://app.example.invalid/styles/main.css?v=2#top", "styles/main.css"},
      {"https://app.example.invalid/images/logo.webp", "images/logo.webp"},
      {"https://app.example.invalid/missing.js", nullptr},
      {"https://app.example.invalid/../index.html", nullptr},
      {"https://app.example.invalid", nullptr},
      {"https://app.example.invalid.example/index.html", nullptr},
      {"https://app.example.invalidindex.html", nullptr},
      {"https://example.org/index.html", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const File* file = engine.FileFor(c.url);
    if (c.file == nullptr) {
      EXPECT_EQ(file, nullptr);
    } else {
      // An assertion that ends the test, as the next line dereferences the pointer.
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->path, c.file);
    }
  }
  EXPECT_EQ(engine.StartURL(), "https://app.example.invalid/index.html");
  // Being under the origin is enough here; no file named x exists.
  EXPECT_TRUE(engine.IsOwnURL("https://app.example.invalid/x"));
  EXPECT_FALSE(engine.IsOwnURL("https://app.example.invalid.example/x"));

  const auto headers = [&](const char* url) {
    std::string all;
    // Dereferences the lookup without a check, so pass only addresses that are served.
    for (const auto& h : engine.ResponseHeaders(*engine.FileFor(url))) {
      all += h.name + ": " + h.value + "\n";
    }
    return all;
  };
  EXPECT_EQ(headers("https://app.example.invalid/styles/main.css"),
            "Content-Type: text/css; charset=utf-8\nContent-Security-Policy: " +
                detail::ContentSecurityPolicy("'self'") + "\nX-Content-Type-Options: nosniff\n");
  // The first 25 characters are 14 for the name with its colon and space, 10 for the type and 1
  // for the line end, so this also shows that an image gets no charset.
  EXPECT_EQ(headers("https://app.example.invalid/images/logo.webp").substr(0, 25),
            "Content-Type: image/webp\n");
}

// The start-up hook's window operations run on the window's thread and are
// waited for; once the window closes they answer at once that it is closed.
TEST(EngineTest, WindowOperationsRunOnTheWindowsThreadUntilItCloses) {
  const Options opts = options();
  FakeWindow window;
  Engine engine(opts, window, {.url = "zentora://app", .policySource = "zentora:"});
  AppContext& app = engine;
  EXPECT_EQ(engine.Limits().minWidth, 300);
  // Changes the minimum alone: the maximum width of 500 from the options stays, which gives
  // 320x600..500x0 in the log.
  ASSERT_TRUE(app.SetMinSize(320, 600));
  ASSERT_TRUE(app.SetMaxSize(480, 900));
  ASSERT_TRUE(app.SetSize(400, 800));  // waited for until the window has it
  ASSERT_TRUE(app.Centre());
  ASSERT_TRUE(app.OpenURL("https://example.org/help"));
  const base::Status refused = app.OpenURL("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("only http, https and mailto"), std::string::npos);
  const auto ran = app.RunInPage("return args.n;", Json{{"n", 1}}, 5s);
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, (Json{{"body", "return args.n;"}, {"args", {{"n", 1}}}}));
  ASSERT_TRUE(app.SaveSnapshot("page.png"));
  app.Emit("about:open");
  // Emit returns no status to wait on, so its event is let through before the log is read.
  window.Settle();
  EXPECT_EQ(app.NativeWindow(), static_cast<void*>(&window));
  // The list is exact: the refused file address is absent, and no entry has the off-thread prefix.
  EXPECT_EQ(window.Log(),
            (std::vector<std::string>{"limits 320x600..500x0", "limits 320x600..480x900", "resize 400x800",
                                      "centre", "open https://example.org/help", "script",
                                      "snapshot page.png", "event about:open"}));

  engine.WindowClosing();
  EXPECT_TRUE(app.Context().Done());
  // Turns a Status and a Result alike into an optional error, so that both kinds fit in one table.
  const auto err = [](const auto& result) { return result ? std::optional<base::Error>() : result.error(); };
  const std::pair<const char*, std::optional<base::Error>> kAfterClose[] = {
      {"SetSize", err(app.SetSize(1, 1))},
      {"SetMinSize", err(app.SetMinSize(1, 1))},
      {"SetMaxSize", err(app.SetMaxSize(1, 1))},
      {"Centre", err(app.Centre())},
      {"OpenURL", err(app.OpenURL("https://example.org/late"))},
      {"RunInPage", err(app.RunInPage("", Json::object(), 5s))},
      {"SaveSnapshot", err(app.SaveSnapshot("late.png"))},
  };
  for (const auto& [what, e] : kAfterClose) {
    EXPECT_TRUE(e.has_value() && e->Is(ErrWindowClosed)) << what << ": " << (e ? e->Message() : "no error");
  }
  app.Emit("about:open");
  window.Settle();
  // Eight is the number of entries logged before the close; neither the refused operations nor the
  // late event may add one.
  EXPECT_EQ(window.Log().size(), 8u) << "the platform was asked after the close";
}

// The page's calls are answered on the window's thread, never inside the
// event that brought them; openURL goes through the link policy.
TEST(EngineTest, PageCallsAreAnsweredOnTheWindowsThreadAfterTheirEvent) {
  Options opts = options();
  opts.methods["App.Echo"] = [](const base::Context&, const Json& args) -> base::Result<Json> {
    return args.at(0);
  };
  Warnings warnings;
  opts.warn = warnings.Sink();
  FakeWindow window;
  Engine engine(opts, window, {.url = "zentora://app", .policySource = "zentora:"});
  Answers answers;
  // All five calls are made within one task. The window's thread is busy meanwhile, so anything
  // the engine posts has to wait, and both records must still be empty at the end of the task.
  window.Run([&] {
    engine.HandleCall(R"({"method":"App.Echo","args":["<script>"]})", answers.For("echo"));
    engine.HandleCall(R"({"method":"openURL","args":["https://example.org/"]})", answers.For("open"));
    // The js delimiter is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    engine.HandleCall(R"js({"method":"openURL","args":["javascript:alert(1)"]})js",
                      answers.For("script link"));
    engine.HandleCall("{not json", answers.For("malformed"));
    engine.HandleCall(R"({"method":"App.Missing"})", answers.For("missing"));
    EXPECT_EQ(window.Log(), std::vector<std::string>{}) << "the browser was called inside the event";
    EXPECT_EQ(answers.Got(), std::vector<std::string>{}) << "answered inside the event";
  });
  // One Settle is not enough, since a method may still be running on another thread and post its
  // answer later. The bound of 100 rounds turns a lost answer into a failed comparison instead of
  // a hang.
  for (int i = 0; i < 100 && answers.Got().size() < 5; ++i) {
    window.Settle();
    std::this_thread::sleep_for(1ms);
  }
  const std::string refused =
      R"js(shell: only http, https and mailto addresses are opened: "javascript:alert(1)")js";
  std::vector<std::string> got = answers.Got();
  // Sorted because answers from different threads may arrive in any order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(echo: "<script>")",
                     "malformed: error: shell: malformed call",
                     R"(missing: error: shell: no such method "App.Missing")",
                     "open: null",
                     "script link: error: " + refused,
                 }));
  EXPECT_EQ(window.Log(), std::vector<std::string>{"open https://example.org/"});
  // The refused link is logged as well as answered; the malformed call and the unknown method go
  // back to the page only.
  EXPECT_EQ(warnings.Lines(), std::vector<std::string>{refused});
}

// recordOpened is a free function and can capture nothing, so what it sees is kept at namespace
// scope.
std::mutex seamMu;
std::vector<std::string> seamOpened;
// NOLINTNEXTLINE(performance-unnecessary-value-param): the seam's signature
void recordOpened(const std::string& url, std::function<void(base::Status)> done) {
  {
    std::lock_guard lock(seamMu);
    seamOpened.push_back(url);
  }
  // Called after the lock is released, and with a failure, so that the page's failure event can be
  // checked for the seam too.
  done(base::Fail(base::Error::Plain("no program for the address")));
}

// A link the user followed off the page goes to the browser (through the test
// seam when one is set), and the page hears when it could not be opened;
// anything else that leaves the page is refused and logged.
TEST(EngineTest, OnlyLinksTheUserFollowedLeaveThePage) {
  Options opts = options();
  Warnings warnings;
  opts.warn = warnings.Sink();
  FakeWindow window;
  window.openFails = true;
  Engine engine(opts, window, {.url = "zentora://app", .policySource = "zentora:"});
  window.Run([&] {
    // The three calls differ in one respect each: a followed link with an allowed scheme is
    // opened, an allowed scheme without the user's click is refused, and a click on a file address
    // is refused.
    engine.Leave("mailto:team@example.org", true);
    engine.Leave("https://example.org/", false);
    engine.Leave("file:///etc/hostname", true);
  });
  window.Settle();
  EXPECT_EQ(window.Log(), (std::vector<std::string>{"open mailto:team@example.org", "event link:failed"}));

  {
    std::lock_guard lock(seamMu);
    seamOpened.clear();
  }
  SetURLOpener(&recordOpened);
  window.Run([&] { engine.Leave("https://example.org/seam", true); });
  window.Settle();
  // Reset only after the window has settled, so that the opening has gone through the seam, and
  // before the test ends, so that later tests do not inherit it.
  SetURLOpener(nullptr);
  {
    std::lock_guard lock(seamMu);
    EXPECT_EQ(seamOpened, std::vector<std::string>{"https://example.org/seam"});
  }
  // The seam replaces the platform's opener: a second failure event appears, but no second open
  // entry.
  EXPECT_EQ(window.Log(), (std::vector<std::string>{"open mailto:team@example.org", "event link:failed",
                                                    "event link:failed"}));
  EXPECT_EQ(warnings.Lines(), (std::vector<std::string>{
                                  "shell: navigation refused: \"https://example.org/\"",
                                  "shell: navigation refused: \"file:///etc/hostname\"",
                                  "no program for the address",
                                  "no program for the address",
                              }));
}

// The closing order: the hook's waits end, the hook is joined before the
// stops it registered run, the calls in flight give up and their page is
// not answered any more, and a call that comes late is not started.
TEST(EngineTest, ClosingCancelsJoinsTheHookThenRunsItsStops) {
  Options opts = options();
  // The hook, the held call and the closing thread all write to the order list.
  std::mutex orderMu;
  std::vector<std::string> order;
  const auto note = [&](std::string what) {
    std::lock_guard lock(orderMu);
    order.push_back(std::move(what));
  };
  base::Event held;
  opts.methods["App.Hold"] = [&](const base::Context& ctx, const Json&) -> base::Result<Json> {
    held.Set();
    // Blocks until the closing cancels the context; without that the call would not end and Close
    // could not join it.
    ctx.Wait();
    note("call gives up");
    return base::Fail(base::Error::Plain("cancelled"));
  };
  base::Event hookReady;
  opts.onStartup = [&](AppContext& app) {
    app.AtClose([&] { note("stop"); });
    hookReady.Set();
    app.Context().Wait();
    note("hook ends");
  };
  // The window and the answers stand outside the block below, so they are still there while the
  // engine is destroyed at its end.
  FakeWindow window;
  Answers answers;
  {
    Engine engine(opts, window, {.url = "zentora://app", .policySource = "zentora:"});
    window.Run([&] {
      engine.StartHook();
      engine.HandleCall(R"({"method":"App.Hold"})", answers.For("hold"));
    });
    // Both waits are needed before closing: the hook must have registered its stop and the call
    // must have begun, or one of the three notes would be missing.
    hookReady.Wait();
    held.Wait();
    window.Run([&] { engine.WindowClosing(); });
    // Called from the test's thread, which leaves the window's thread free to run what is still
    // posted.
    engine.Close();
    {
      std::lock_guard lock(orderMu);
      ASSERT_EQ(order.size(), 3u) << "a thread was not joined";
      // Gives the position in the list, or 3, the size, for a missing note. The check against 3
      // therefore asks only that the call gave up, not when it did so relative to the others.
      const auto at = [&](const char* what) { return std::ranges::find(order, what) - order.begin(); };
      EXPECT_LT(at("hook ends"), at("stop")) << "a stop ran before the hook was joined";
      EXPECT_LT(at("call gives up"), 3);
    }
    window.Run([&] { engine.HandleCall(R"({"method":"App.Hold"})", answers.For("late")); });
    window.Settle();
  }
  // The held call returned an error, yet its reply gets the closed form.
  EXPECT_EQ(answers.Got(), (std::vector<std::string>{"hold: (closed)", "late: (closed)"}));
  EXPECT_EQ(window.Log(), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace zentora::shell
