/*
 * Runs calls through a real Calls with its worker threads and compares the text each answer
 * carries. The helper turns the asynchronous Start into a blocking call, so the tests read in
 * order. Both tests keep Calls in an inner scope: its destructor waits for the workers, and only
 * then are the vectors they write to read without a lock.
 */
#include "shell/calls.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zentora::shell {
namespace {

// The answer of one call, as its `done` got it.
std::string call(Calls& calls, const std::string& method, Json args = Json::array()) {
  // The callback may refer to this local because get() below blocks until the answer is set; a
  // call left unanswered would hang the test here.
  std::promise<std::string> answer;
  auto got = answer.get_future();
  calls.Start(method, std::move(args), [&answer](base::Result<std::string> out) {
    answer.set_value(out ? *out : "error: " + out.error().Message());
  });
  return got.get();
}

TEST(CallsTest, AnswersResultsErrorsAndFaultsOfBoundOperations) {
  std::map<std::string, Method> methods;
  methods["App.Echo"] = [](const base::Context&, const Json& args) -> base::Result<Json> {
    return Json{{"args", args}, {"text", "<script>"}};
  };
  methods["App.Fail"] = [](const base::Context&, const Json&) -> base::Result<Json> {
    return base::Fail(base::Error::Plain("не удалось"));
  };
  methods["App.Throw"] = [](const base::Context&, const Json&) -> base::Result<Json> {
    throw std::runtime_error("boom");
  };
  std::vector<std::string> warnings;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  {
    Calls calls(methods, ctx, 4, 4, [&](std::string_view w) { warnings.emplace_back(w); });
    EXPECT_EQ(call(calls, "App.Echo", {1, "a"}), R"({"args":[1,"a"],"text":"<script>"})");
    EXPECT_EQ(call(calls, "App.Fail"), "error: не удалось");
    // The exception's own text reaches only the warning; the caller gets the general error.
    EXPECT_EQ(call(calls, "App.Throw"), "error: shell: internal error");
    EXPECT_EQ(call(calls, "App.Missing"), R"(error: shell: no such method "App.Missing")");

    // Once the window has closed, calls are refused at once.
    cancel();
    // Start looks the method up before it checks the context, so this needs a bound name.
    EXPECT_EQ(call(calls, "App.Echo"), "error: shell: the window is closed");
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"shell: App.Throw failed: boom"});
}

// A page that calls without end: past the running calls and the waiting
// ones, a call is answered with an error at once instead of being queued.
TEST(CallsTest, ACallPastTheWaitingOnesIsAnsweredWithAnError) {
  base::Event go;
  base::Event started;
  std::map<std::string, Method> methods;
  methods["App.Hold"] = [&](const base::Context& ctx, const Json&) -> base::Result<Json> {
    started.Set();
    go.Wait(ctx);
    return Json("held");
  };
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::mutex mu;
  std::vector<std::string> answers;
  const Calls::Done keep = [&](base::Result<std::string> out) {
    std::lock_guard lock(mu);
    answers.push_back(out ? *out : "error: " + out.error().Message());
  };
  std::vector<std::string> warnings;
  {
    Calls calls(methods, ctx, 1, 2, [&](std::string_view w) { warnings.emplace_back(w); });
    calls.Start("App.Hold", Json::array(), keep);
    // Fill the queue only once the single thread is taken: 1 running + 2 waiting = 3 accepted, and
    // the fourth is refused.
    started.Wait();
    calls.Start("App.Hold", Json::array(), keep);  // the two waiting places
    calls.Start("App.Hold", Json::array(), keep);
    EXPECT_EQ(call(calls, "App.Hold"), "error: shell: too many calls are waiting");
    // Needed before the scope ends: the context is not cancelled, so the destructor would
    // otherwise wait forever.
    go.Set();
  }
  EXPECT_EQ(answers, (std::vector<std::string>{R"("held")", R"("held")", R"("held")"}));
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
}

}  // namespace
}  // namespace zentora::shell
