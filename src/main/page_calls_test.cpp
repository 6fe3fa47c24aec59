// The page's calls as the window program runs them: the shell's call runner
// over the program's bound operations and the real service, with a bank whose
// downloads of some days hang until the window closes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/app.h"
#include "cache/lru.h"
#include "converter/converter.h"
#include "converter/testing/documents.h"
#include "main/gui.h"
#include "shell/calls.h"

namespace zentora::gui {
namespace {

using namespace std::chrono_literals;
using models::CivilDay;

// Gives a document for any day at once (one dollar is 90 rubles plus the day
// of the month), except for the hanging days, whose downloads wait for the
// window's end.
class HangingBank {
 public:
  explicit HangingBank(std::set<CivilDay> hanging) : hanging_(std::move(hanging)) {}

  base::Result<converter::RatesPtr> Fetch(const base::Context& ctx, const models::Date& date) {
    const CivilDay day = date.Day();
    {
      std::lock_guard lock(mu_);
      ++fetches_[day];
      cv_.notify_all();
    }
    if (hanging_.contains(day)) {
      ctx.Wait();
      return base::Fail(ctx.Err().value_or(base::ErrCanceled));
    }
    return converter::testing::DocumentPtr(date, {{models::kUSD, 90.0 + day.day, 1}});
  }

  // Waits until `days` downloads have started at the same time (hanging
  // ones never end); false when they do not within a generous bound.
  bool AwaitDownloads(std::size_t days) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return fetches_.size() >= days; });
  }
  int Fetches(const CivilDay& day) {
    std::lock_guard lock(mu_);
    return fetches_[day];
  }

 private:
  const std::set<CivilDay> hanging_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<CivilDay, int> fetches_;
};

struct Answer {
  std::future<base::Result<std::string>> result;
  std::chrono::steady_clock::time_point asked;
  std::shared_ptr<std::chrono::steady_clock::time_point> answered;
};

Answer ask(shell::Calls& calls, const std::string& method, shell::Json args) {
  auto promise = std::make_shared<std::promise<base::Result<std::string>>>();
  Answer a{promise->get_future(), std::chrono::steady_clock::now(),
           std::make_shared<std::chrono::steady_clock::time_point>()};
  calls.Start(method, std::move(args), [promise, at = a.answered](base::Result<std::string> out) {
    *at = std::chrono::steady_clock::now();
    promise->set_value(std::move(out));
  });
  return a;
}

// The answer's text, or a test failure when there is none within a generous bound.
std::string await(Answer& a) {
  if (a.result.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return "";
  }
  auto out = a.result.get();
  return out ? *out : "error: " + out.error().Message();
}

// A record as JSON (numbers compare by value, 99 and 99.0 alike).
shell::Json record(const std::string& text) {
  return shell::Json::parse(text, nullptr, false);
}

double millis(const Answer& a) {
  return std::chrono::duration<double, std::milli>(*a.answered - a.asked).count();
}

TEST(PageCallsTest, CachedAndNewDayCallsAnswerWhileManyDownloadsHang) {
  constexpr int kHanging = 16;  // far more than a user leaves behind
  std::set<CivilDay> hangingDays;
  for (int d = 1; d <= kHanging; ++d) {
    hangingDays.insert(CivilDay{2024, 1, d});
  }
  auto bank = std::make_shared<HangingBank>(hangingDays);
  auto cache = std::make_shared<cache::LRUCache>(100, 24h);
  auto conv = std::make_shared<converter::Converter>(
      std::make_shared<converter::FetchRatesFunc>(
          [bank](const base::Context& ctx, const models::Date& date) { return bank->Fetch(ctx, date); }),
      cache);
  auto app = app::NewApp(conv);
  auto [window, close] = base::WithCancel(base::Context::Background());
  app->Startup(window);
  const shell::Options options = WindowOptions(*app);
  std::vector<std::string> warnings;
  auto calls = std::make_unique<shell::Calls>(options.methods, window, options.workers, options.waitingCalls,
                                              [&](std::string_view w) { warnings.emplace_back(w); });
  // However the test ends, the window closes before the calls are waited for.
  struct CloseAtEnd {
    std::function<void()> close;
    ~CloseAtEnd() { close(); }
  } closeAtEnd{close};

  Answer first = ask(*calls, "App.GetRate", {"USD", "09.11.2024"});
  const shell::Json day9 = {{"success", true}, {"rate", 99}, {"actualDate", "09.11.2024"}, {"error", ""}};
  EXPECT_EQ(record(await(first)), day9);

  // Previews the user typed past: every one starts its download at once.
  std::vector<Answer> abandoned;
  abandoned.reserve(hangingDays.size());
  for (const CivilDay& day : hangingDays) {
    abandoned.push_back(ask(*calls, "App.GetRate", {"USD", day.Dotted()}));
  }
  ASSERT_TRUE(bank->AwaitDownloads(1 + kHanging)) << "hanging calls keep others from starting";

  // Meanwhile: a preview and a conversion the cache answers, and a new day.
  Answer cached = ask(*calls, "App.GetRate", {"USD", "09.11.2024"});
  Answer converted = ask(*calls, "App.Convert",
                         {{{"amount", 100}, {"currency", "USD"}, {"date", "09.11.2024"}, {"refDate", ""}}});
  Answer newDay = ask(*calls, "App.GetRate", {"USD", "20.02.2024"});
  EXPECT_EQ(record(await(cached)), day9);
  const std::string conversion = await(converted);
  EXPECT_NE(conversion.find(R"("success":true)"), std::string::npos) << conversion;
  EXPECT_NE(conversion.find("по курсу 99,0000)"), std::string::npos) << conversion;
  EXPECT_EQ(record(await(newDay)),
            shell::Json({{"success", true}, {"rate", 110}, {"actualDate", "20.02.2024"}, {"error", ""}}));
  EXPECT_EQ(bank->Fetches({2024, 11, 9}), 1);
  EXPECT_EQ(bank->Fetches({2024, 2, 20}), 1);
  std::printf("while %d calls hang: cached preview %.2f ms, cached conversion %.2f ms, new day %.2f ms\n",
              kHanging, millis(cached), millis(converted), millis(newDay));

  // The window closes: every hanging call gives up with a failed record, and
  // a call after that is refused at once.
  close();
  for (Answer& a : abandoned) {
    EXPECT_NE(await(a).find(R"("success":false)"), std::string::npos);
  }
  Answer late = ask(*calls, "App.GetRate", {"USD", "09.11.2024"});
  EXPECT_EQ(await(late), "error: shell: the window is closed");
  calls.reset();
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace zentora::gui
