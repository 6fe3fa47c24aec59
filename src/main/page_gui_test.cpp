// The program as its user meets it: the real window, the real page and the
// service wired as in the program, a local stand-in for the bank and a local
// Bot API server; dates typed with real key presses, days and buttons clicked
// with the real pointer, the result line read back from the X clipboard.
// Each test wants a process (and a screen) of its own: CTest runs them one by
// one, on a screen high enough for the whole window and on a low one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/testing/bank_server.h"
#include "app/wiring.h"
#include "http/test_servers.h"
#include "main/gui.h"
#include "shell/testing/page_driver.h"
#include "store/testing/store_testing.h"
#include "telegram/telegram.h"
#include "telegram/userid.h"

namespace zentora::gui {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::testing::PageDriver;

const std::string kArtifacts = ZENTORA_ARTIFACTS_DIR;

// Today in the computer's zone, as the page writes it.
std::string todayDotted() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%d.%m.%Y", &local);
  return text;
}

// The page's number formats group digits with a no-break space (which one
// depends on the ICU data); the checks read ordinary spaces.
constexpr std::string_view kPlain = R"(
  const plain = (text) => (text || '').replace(/[\u00a0\u202f]/g, ' ');
  const byId = (id) => document.getElementById(id);
  const shown = (id) => !byId(id).classList.contains('hidden') && byId(id).getClientRects().length > 0;)";

std::string withHelpers(std::string_view body) {
  return std::string(kPlain) + std::string(body);
}

// The About dialog's version line, and the number of lines its description
// and its appeal take with the page's fonts and with DejaVu Sans (the default
// sans font of a Debian desktop without Liberation Sans): three each.
constexpr std::string_view kAboutLines = R"(
  const lines = (p) => {
    const style = getComputedStyle(p);
    return Math.round(p.getBoundingClientRect().height / parseFloat(style.lineHeight));
  };
  const description = document.querySelector('.about-description');
  const appeal = document.querySelector('.about-cta-text');
  const result = [document.getElementById('about-version').textContent, lines(description), lines(appeal)];
  appeal.style.fontFamily = '"DejaVu Sans"';
  result.push(lines(appeal));
  appeal.style.fontFamily = '';
  return result;)";

// A Bot API server that confirms every message and counts them.
class BotServer {
 public:
  static constexpr const char* kToken = "123456:test-token";
  static constexpr const char* kChat = "4242";

  BotServer() {
    server_.Server().Post(std::string("/bot") + kToken + "/sendMessage",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            {
                              std::lock_guard lock(mu_);
                              bodies_.push_back(req.body);
                            }
                            res.set_content(R"({"ok":true,"result":{"message_id":1}})", "application/json");
                          });
    server_.Start();
  }
  std::string URL() const { return server_.URL(""); }
  std::vector<std::string> Bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  http::testing::LocalServer server_;
};

app::ServiceOptions serviceFor(const app::testing::BankServer& bank) {
  app::ServiceOptions service;
  service.bankURL = bank.ServiceURL();
  // An outage answers at once instead of after the pauses between attempts.
  service.pause = [](const base::Context&, std::chrono::milliseconds) -> base::Status { return base::Ok(); };
  return service;
}

// The same, keeping the rates in a store in `dir`, as the program does.
app::ServiceOptions storedServiceFor(const app::testing::BankServer& bank,
                                     const store::testing::TempDir& dir) {
  app::ServiceOptions service = serviceFor(bank);
  service.useStore = true;
  service.storePath = dir.path() / "Zentora" / "rates.sqlite3";
  return service;
}

// Runs the program with `service` until `drive` is done, then closes it.
void runProgram(app::ServiceOptions service, const std::function<void(PageDriver&)>& drive) {
  std::atomic<bool> driven{false};
  const int status = gui::Run(std::move(service), [&](shell::AppContext& app) {
    PageDriver page(app);
    if (page.Await("return location.href + ' ' + document.readyState;", "zentora://app/index.html complete",
                   30s)) {
      drive(page);
    }
    driven = true;
    page.CloseWindow();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(driven.load());
}

TEST(PageGuiTest, DatesRatesConversionCopyAboutAndStar) {
  app::testing::BankServer bank;
  BotServer bot;
  app::ServiceOptions service = serviceFor(bank);
  service.star.isStarConfigured = [] { return true; };
  service.star.sendStarFunc = [&bot](const base::Context& ctx, const std::string& userID,
                                     const std::string& version) {
    telegram::Client client({.serverURL = bot.URL(),
                             .botToken = BotServer::kToken,
                             .chatID = BotServer::kChat,
                             .timeout = 10s,
                             .transport = nullptr,
                             .now = nullptr});
    return client.SendStar(ctx, userID, version);
  };

  runProgram(std::move(service), [&](PageDriver& page) {
    const std::string today = todayDotted();
    // The window at its design size: this test's screen is high enough.
    EXPECT_EQ(page.WindowSize(), std::make_pair(kWindowWidth, kWindowHeight));

    // Start-up: today for both dates, both rates from the bank's latest
    // document (the stand-in's newest is of 09.11.2024), hence equal.
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('date-input').value, byId('ref-date-input').value, plain(byId('rate-value').textContent),
              plain(byId('ref-rate-value').textContent), byId('ref-compare-text').textContent,
              byId('rate-preview').title];)"),
                           Json({today, today, "97,8335 ₽", "97,8335 ₽", "Совпадает с референсом",
                                 "Курс ЦБ за 09.11.2024: на " + today + " курс не устанавливался"})));
    // The start screen fits: nothing scrolls, the logo is shown and at most 190 px high.
    EXPECT_EQ(page.Run(withHelpers(R"(
      const logo = byId('start-logo').getBoundingClientRect();
      return [window.innerHeight, document.scrollingElement.scrollHeight <= window.innerHeight,
              logo.height > 100 && logo.height <= 190];)")),
              Json({kWindowHeight, true, true}));
    page.Snapshot(kArtifacts, "start-screen.png");
    // Paged back to the nearest month of six weeks: the logo gets smaller and
    // still nothing scrolls.
    constexpr std::string_view kWeekRows = R"(
      return new Set([...document.querySelectorAll('.calendar-day')].map((d) => d.getBoundingClientRect().top)).size;)";
    for (int i = 0; i < 12 && page.Run(kWeekRows) != 6; ++i) {
      ASSERT_TRUE(page.Click("#calendar-prev"));
    }
    EXPECT_EQ(page.Run(withHelpers(R"(
      const logo = byId('start-logo').getBoundingClientRect();
      return [document.scrollingElement.scrollHeight <= window.innerHeight, logo.height > 0 && logo.height <= 190,
              logo.bottom <= byId('status-bar').getBoundingClientRect().top || !shown('status-bar')];)")),
              Json({true, true, true}));
    EXPECT_EQ(page.Run(kWeekRows), 6);

    // A date typed digit by digit over the selected old one: the points go in
    // by themselves, the calendar follows and the rate of that day comes.
    ASSERT_TRUE(page.Click("#date-input"));
    ASSERT_TRUE(page.Type("15032022"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('date-input').value, plain(byId('rate-value').textContent), byId('rate-preview').title,
              document.querySelector('.calendar-month-year').textContent,
              document.querySelector('.calendar-day.selected').dataset.date,
              byId('ref-compare-text').textContent];)"),
                           Json({"15.03.2022", "115,1963 ₽", "Курс ЦБ на 15.03.2022", "Март 2022",
                                 "15.03.2022", "Выше референса на 17,3628 ₽"})));

    // A Sunday picked in the calendar: Saturday's rate, both days named.
    // (The field has the focus already: a click puts the caret, Ctrl+A selects.)
    ASSERT_TRUE(page.Click("#date-input"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("09112024"));
    ASSERT_TRUE(
        page.Await("return document.querySelector('.calendar-month-year').textContent;", "Ноябрь 2024"));
    ASSERT_TRUE(page.Click(".calendar-day[data-date='10.11.2024']"));
    EXPECT_TRUE(page.Await(
        withHelpers(R"(
      return [byId('date-input').value, plain(byId('rate-value').textContent), byId('rate-preview').title];)"),
        Json({"10.11.2024", "97,8335 ₽", "Курс ЦБ за 09.11.2024: на 10.11.2024 курс не устанавливался"})));

    // A double click makes a day the reference and leaves the rate date as it was.
    ASSERT_TRUE(page.Click(".calendar-day[data-date='04.11.2024']", 2));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('date-input').value, byId('ref-date-input').value, plain(byId('ref-rate-value').textContent),
              document.querySelector('.calendar-day.reference').dataset.date,
              document.querySelector('.calendar-day.selected').dataset.date,
              byId('ref-compare-text').textContent, byId('ref-compare-pct').textContent];)"),
                           Json({"10.11.2024", "04.11.2024", "115,1963 ₽", "04.11.2024", "10.11.2024",
                                 "Ниже референса на 17,3628 ₽", "15,07%"})));
    page.Snapshot(kArtifacts, "calendar-reference.png");

    // Converting with Enter: the amount, the meta line and the comparison of amounts.
    ASSERT_TRUE(page.Click("#amount-input"));
    ASSERT_TRUE(page.Type("1234,56"));
    ASSERT_TRUE(page.Key("Return"));
    const std::string meta = std::string("Курс фактически за 09.11.2024 (запрошено 10.11.2024) · ") +
                             "$1 234,56 по курсу 97,8335 ₽";
    EXPECT_TRUE(
        page.Await(withHelpers(R"(
      return [shown('result-card'), shown('start-logo'), plain(byId('result-amount').textContent),
              plain(byId('result-meta').textContent), plain(byId('result-ref-text').textContent),
              byId('result-text').textContent, byId('status-message').textContent];)"),
                   Json({true, false, "120 781,33 ₽", meta,
                         "На 21 435,41 ₽ меньше референса (142 216,74 ₽)",
                         "120 781,33 руб. ($1 234,56 по курсу 97,8335)", "Конвертация выполнена успешно"})));

    // The copy button puts exactly the result line on the clipboard.
    ASSERT_TRUE(page.Click("#copy-btn"));
    EXPECT_TRUE(page.Await("return document.getElementById('status-message').textContent;",
                           "Результат скопирован в буфер обмена"));
    EXPECT_EQ(page.Clipboard(), "120 781,33 руб. ($1 234,56 по курсу 97,8335)");

    // Delete in front of a point takes the digit behind it; the card, which
    // shows figures for other inputs now, says so until the date is back.
    ASSERT_TRUE(page.Click("#date-input"));
    ASSERT_TRUE(page.Key("Home"));
    ASSERT_TRUE(page.Key("Right"));
    ASSERT_TRUE(page.Key("Right"));
    ASSERT_TRUE(page.Key("Delete"));
    constexpr std::string_view kFieldAndCard = R"(
      const field = document.getElementById('date-input');
      const card = document.getElementById('result-card');
      return [field.value, field.selectionStart, field.selectionEnd, card.classList.contains('outdated'), card.title,
              getComputedStyle(card).opacity, card.querySelector('#result-text').textContent];)";
    const std::string line = "120 781,33 руб. ($1 234,56 по курсу 97,8335)";
    EXPECT_TRUE(
        page.Await(kFieldAndCard,
                   Json({"10.12.024", 3, 3, true,
                         "Результат относится к прежним данным. Нажмите «Конвертировать».", "0.5", line})));
    page.Snapshot(kArtifacts, "result-outdated.png");
    // The copy button still copies the line the card shows.
    ASSERT_TRUE(page.Click("#copy-btn"));
    EXPECT_EQ(page.Clipboard(), line);
    ASSERT_TRUE(page.Click("#date-input"));
    ASSERT_TRUE(page.Key("Home"));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(page.Key("Right"));
    }
    ASSERT_TRUE(page.Type("1"));
    EXPECT_TRUE(page.Await(kFieldAndCard, Json({"10.11.2024", 4, 4, false, "", "1", line})));

    // A month of six weeks beside the result card still fits the window.
    ASSERT_TRUE(page.Click("#calendar-prev"));
    ASSERT_TRUE(page.Click("#calendar-prev"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      const rows = new Set([...document.querySelectorAll('.calendar-day')].map((d) => d.getBoundingClientRect().top));
      return [document.querySelector('.calendar-month-year').textContent, rows.size, shown('result-card'),
              document.scrollingElement.scrollHeight <= window.innerHeight,
              byId('result-card').getBoundingClientRect().bottom <= window.innerHeight];)"),
                           Json({"Сентябрь 2024", 6, true, true, true})));
    page.Snapshot(kArtifacts, "result.png");

    // Labels too long for their column stay on one line and end in an ellipsis.
    EXPECT_EQ(page.Run(withHelpers(R"(
      const label = byId('ref-rate-label');
      const before = [label.textContent, label.getBoundingClientRect().height];
      label.textContent = 'Референсный курс доллара США по данным ЦБ РФ';
      const style = getComputedStyle(label);
      const result = [style.textOverflow, style.whiteSpace, label.scrollWidth > label.clientWidth,
                      label.getBoundingClientRect().height === before[1]];
      label.textContent = before[0];
      return result;)")),
              Json({"ellipsis", "nowrap", true, true}));

    // The bank out of reach: the service's own message, and no stale result.
    bank.SetMode(app::testing::BankServer::Mode::kNotFound);
    ASSERT_TRUE(page.Click("#date-input"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("16032022"));
    EXPECT_TRUE(page.Await(
        withHelpers(R"(
      return [byId('date-input').value, byId('rate-value').textContent, byId('rate-preview').title];)"),
        Json({"16.03.2022", "н/д", "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."})));
    ASSERT_TRUE(page.Click("#convert-btn"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('status-message').textContent, shown('result-card'), byId('status-message').className];)"),
                           Json({"Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.", false,
                                 "status-message error"})));
    bank.SetMode(app::testing::BankServer::Mode::kDocuments);

    // About: F1 opens it (once, whatever else asks), Escape closes it, and the
    // program's system-menu event opens it again.
    ASSERT_TRUE(page.Key("F1"));
    EXPECT_TRUE(page.Await("return document.getElementById('about-modal').open;", true));
    page.Run("await Promise.all(document.getAnimations().map((a) => a.finished)); return 0;");
    page.Snapshot(kArtifacts, "about.png");
    EXPECT_EQ(page.Run(kAboutLines), Json({"Версия " + std::string(app::kVersion), 3, 3, 3}));
    ASSERT_TRUE(page.Key("F1"));
    EXPECT_EQ(page.Run("return document.querySelectorAll('dialog[open]').length;"), 1);
    ASSERT_TRUE(page.Key("Escape"));
    EXPECT_TRUE(page.Await("return document.getElementById('about-modal').open;", false));
    // The program's event, as its system-menu item sends it.
    page.Run(
        "window.aboutEvents = 0; window.backend.on('about:open', () => { window.aboutEvents += 1; }); return "
        "0;");
    page.App().Emit("about:open");
    page.App().Emit("about:open");
    EXPECT_TRUE(page.Await("return [window.aboutEvents, document.getElementById('about-modal').open];",
                           Json({2, true})));
    EXPECT_EQ(page.Run("return document.querySelectorAll('dialog[open]').length;"), 1);

    // The star: a double click sends one message, which the Bot API confirms;
    // the thanks show and the dialog closes.
    ASSERT_TRUE(page.Click("#send-star-btn", 2));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('status-message').textContent, byId('about-modal').open, byId('send-star-btn').disabled];)"),
                           Json({"Спасибо за звезду! ⭐", false, false})));
    const std::vector<std::string> stars = bot.Bodies();
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_NE(stars[0].find(std::string(R"("chat_id":")") + BotServer::kChat + '"'), std::string::npos)
        << stars[0];
    EXPECT_NE(stars[0].find("2.4.0"), std::string::npos) << stars[0];
  });
}

// A screen lower than the window's design height: the window is fitted into
// it, the logo leaves the layout, and the About dialog scrolls inside the
// viewport. Without the star's build settings the star is refused as such.
TEST(PageGuiTest, LowScreenAndStarWithoutSettings) {
  app::testing::BankServer bank;
  app::ServiceOptions service = serviceFor(bank);
  std::atomic<int> sendAttempts{0};
  service.star.isStarConfigured = [] { return false; };
  service.star.sendStarFunc = [&](const base::Context&, const std::string&,
                                  const std::string&) -> base::Status {
    ++sendAttempts;
    return base::Ok();
  };

  runProgram(std::move(service), [&](PageDriver& page) {
    ASSERT_TRUE(page.Await("return document.getElementById('rate-value').textContent !== '…';", true));
    const auto [width, height] = page.WindowSize();
    EXPECT_EQ(width, kWindowWidth);
    ASSERT_LE(height, 739) << "this test wants a screen lower than 740 pixels";
    EXPECT_EQ(page.Run(withHelpers(R"(
      return [window.innerHeight <= 739, getComputedStyle(byId('start-logo')).display,
              byId('start-logo').getClientRects().length,
              document.elementFromPoint(188, byId('convert-btn').getBoundingClientRect().bottom + 40).closest('#start-logo')];)")),
              Json({true, "none", 0, nullptr}));

    ASSERT_TRUE(page.Key("F1"));
    ASSERT_TRUE(page.Await("return document.getElementById('about-modal').open;", true));
    EXPECT_EQ(page.Run(withHelpers(R"(
      const modal = byId('about-modal');
      const box = modal.getBoundingClientRect();
      return [box.height <= window.innerHeight - 16, modal.scrollHeight > modal.clientHeight,
              getComputedStyle(modal).overflowY];)")),
              Json({true, true, "auto"}));
    ASSERT_TRUE(
        page.Run("document.getElementById('send-star-btn').scrollIntoView({block: 'center'}); return 0;") ==
        0);
    ASSERT_TRUE(page.Click("#send-star-btn"));
    EXPECT_TRUE(page.Await(
        withHelpers(R"(
      return [byId('status-message').textContent, byId('status-message').className, byId('about-modal').open];)"),
        Json({"Функция доступна только в release-версии приложения.", "status-message error", true})));
    EXPECT_EQ(sendAttempts.load(), 0);
    page.Snapshot(kArtifacts, "about-low-screen.png");
  });
}

// A slow bank: the previews of dates the user typed past wait for it, and the
// preview of the date the user wants now comes at once, from the cache or from
// a download of its own. Closing the window then ends the waiting calls.
// The times measured are printed.
TEST(PageGuiTest, SlowBankLeavesNewPreviewsFresh) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  app::testing::BankServer bank;
  Clock::time_point closedAt;
  std::atomic<bool> driven{false};

  const auto drive = [&](PageDriver& page) {
    // Start-up shows today's rate from the newest document, which the cache
    // now also holds under that document's own date.
    ASSERT_TRUE(page.Await(withHelpers(R"(
          return [plain(byId('rate-value').textContent), plain(byId('ref-rate-value').textContent)];)"),
                           Json({"97,8335 ₽", "97,8335 ₽"}), 30s));
    const std::vector<std::string> typedPast = {"01022023", "02022023", "03022023",
                                                "06022023", "07022023", "08022023"};
    std::set<std::string> held;
    for (const std::string& d : typedPast) {
      held.insert(d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4));
    }
    bank.Hold(held);
    const auto asked = [&](const std::string& query) {
      for (int i = 0; i < 300; ++i) {
        const auto queries = bank.Queries();
        if (std::find(queries.begin(), queries.end(), query) != queries.end()) {
          return true;
        }
        std::this_thread::sleep_for(50ms);
      }
      return false;
    };

    ASSERT_TRUE(page.Click("#date-input"));
    for (const std::string& d : typedPast) {
      ASSERT_TRUE(page.Key("ctrl+a"));
      ASSERT_TRUE(page.Type(d));
      ASSERT_TRUE(asked(d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4)))
          << d << " never reached the bank";
    }
    EXPECT_EQ(page.Run("return document.getElementById('rate-preview').classList.contains('loading');"),
              true);

    // The cached day, while every preview before it still waits for the bank.
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("09112024"));
    const auto cachedTyped = Clock::now();
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('date-input').value, plain(byId('rate-value').textContent), byId('rate-preview').title,
              byId('rate-preview').classList.contains('loading')];)"),
                           Json({"09.11.2024", "97,8335 ₽", "Курс ЦБ на 09.11.2024", false})));
    const auto cachedShown = Clock::now();

    // A day nobody asked for yet: its own download starts at once.
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("15032022"));
    const auto newTyped = Clock::now();
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('date-input').value, plain(byId('rate-value').textContent), byId('rate-preview').title,
              byId('rate-preview').classList.contains('loading')];)"),
                           Json({"15.03.2022", "115,1963 ₽", "Курс ЦБ на 15.03.2022", false})));
    const auto newShown = Clock::now();
    std::printf(
        "with %zu previews waiting for the bank: the cached day shown %.0f ms after its last key, a new day "
        "%.0f "
        "ms after its last key (the page waits 300 ms before it asks)\n",
        typedPast.size(), ms(cachedShown - cachedTyped), ms(newShown - newTyped));
    driven = true;
  };
  const int status = gui::Run(serviceFor(bank), [&](shell::AppContext& app) {
    PageDriver page(app);
    if (page.Await("return location.href + ' ' + document.readyState;", "zentora://app/index.html complete",
                   30s)) {
      drive(page);
    }
    closedAt = Clock::now();
    page.CloseWindow();
  });
  const auto returned = Clock::now();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(driven.load());
  std::printf("closed with calls waiting for the bank: the window's run returned %.0f ms after the close\n",
              ms(returned - closedAt));
}

// A day fetched once, by an earlier run that kept it in the rate store, is
// shown with the bank stopped; a day never fetched still says "н/д".
TEST(PageGuiTest, StoredRatesShownWithTheBankStopped) {
  const store::testing::TempDir dir;
  std::optional<app::testing::BankServer> bank(std::in_place);
  const auto withStore = [&] { return storedServiceFor(*bank, dir); };
  {
    const app::Service earlier = app::NewService(withStore());
    earlier.app->Startup(base::Context::Background());
    ASSERT_TRUE(earlier.app->GetRate("USD", "15.03.2022").Success);
  }
  app::ServiceOptions service = withStore();
  bank.reset();

  runProgram(std::move(service), [&](PageDriver& page) {
    ASSERT_TRUE(page.Await(withHelpers("return plain(byId('rate-value').textContent);"), Json("н/д"), 30s));
    ASSERT_TRUE(page.Click("#date-input"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("15032022"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('date-input').value, plain(byId('rate-value').textContent), byId('rate-preview').title];)"),
                           Json({"15.03.2022", "115,1963 ₽", "Курс ЦБ на 15.03.2022"})));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("16032022"));
    EXPECT_TRUE(page.Await(
        withHelpers(R"(
      return [byId('date-input').value, byId('rate-value').textContent, byId('rate-preview').title];)"),
        Json({"16.03.2022", "н/д", "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."})));
  });
}

// A currency the bank quotes beside the dollar and the euro, picked from the
// list of the rate date's document: the yen, quoted for 100, in both previews,
// the comparison and a conversion, all checked against the bank's documents
// (testdata/cbr: 63,8808 on 09.11.2024, 99,4486 on 15.03.2022); then a
// currency that the new rate date's document does not list (the dirham, not
// quoted on 15.03.2022) gives the choice back to the switch, and one it lists
// (the yuan) stays. Run on a high and on a low screen: the list fits both.
TEST(PageGuiTest, ListedCurrencyFromTheBanksList) {
  app::testing::BankServer bank;
  runProgram(serviceFor(bank), [&](PageDriver& page) {
    const auto [width, height] = page.WindowSize();
    const std::string screen = std::to_string(width) + "x" + std::to_string(height);
    // On the low screen the page scrolls: what is clicked is brought into the middle of the
    // view first, clear of the status bar at the bottom.
    const auto click = [&page](std::string_view selector) {
      page.Run("document.querySelector(args.selector).scrollIntoView({block: 'center'}); return 0;",
               {{"selector", selector}});
      return page.Click(selector);
    };
    ASSERT_TRUE(
        page.Await(withHelpers("return plain(byId('rate-value').textContent);"), Json("97,8335 ₽"), 30s));
    ASSERT_TRUE(click("#date-input"));
    ASSERT_TRUE(page.Type("09112024"));
    ASSERT_TRUE(click("#ref-date-input"));
    ASSERT_TRUE(page.Type("15032022"));
    ASSERT_TRUE(page.Await(withHelpers(R"(
      return [plain(byId('rate-value').textContent), plain(byId('ref-rate-value').textContent)];)"),
                           Json({"97,8335 ₽", "115,1963 ₽"})));

    // The third option opens the list of the rate date's document, all 43
    // currencies of it, with the focus in the search field; the panel stays
    // inside the window and its list scrolls.
    ASSERT_TRUE(click("#currency-other-text"));
    constexpr std::string_view kList = R"(
      const items = [...byId('currency-list').children];
      return [shown('currency-picker'), byId('currency-picker-title').textContent, items.length,
              items.slice(0, 2).map((li) => li.textContent), document.activeElement.id];)";
    EXPECT_TRUE(
        page.Await(withHelpers(kList),
                   Json({true, "Валюты ЦБ РФ на 09.11.2024", 43,
                         Json({"AUDАвстралийский доллар", "AZNАзербайджанский манат"}), "currency-search"})));
    EXPECT_EQ(page.Run(withHelpers(R"(
      const panel = byId('currency-picker').getBoundingClientRect();
      const list = byId('currency-list');
      return [panel.top >= 0 && panel.bottom <= window.innerHeight, list.scrollHeight > list.clientHeight,
              document.scrollingElement.scrollHeight <= window.innerHeight || window.innerHeight < 740];)")),
              Json({true, true, true}));
    page.Snapshot(kArtifacts, "currency-list-" + screen + ".png");

    // Typed and picked with the keyboard.
    ASSERT_TRUE(page.Type("jpy"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [...byId('currency-list').children].map((li) => li.dataset.code);)"),
                           Json({"JPY"})));
    ASSERT_TRUE(page.Key("Return"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [shown('currency-picker'), document.activeElement.id, byId('currency-other').checked,
              byId('currency-other-text').textContent, byId('amount-suffix').textContent,
              plain(byId('rate-label').textContent), plain(byId('rate-value').textContent),
              plain(byId('ref-rate-label').textContent), plain(byId('ref-rate-value').textContent),
              byId('ref-compare-text').textContent, byId('ref-compare-pct').textContent,
              byId('rate-preview').classList.contains('loading') || byId('ref-rate-preview').classList.contains('loading')];)"),
                           Json({false, "currency-other", true, "JPY", "JPY", "Курс за 100 JPY",
                                 "63,8808 ₽", "Реф. курс за 100 JPY", "99,4486 ₽",
                                 "Ниже референса на 35,5678 ₽", "35,77%", false})));
    // The labels with the nominal fit their row.
    EXPECT_EQ(page.Run(withHelpers(R"(
      return ['rate-label', 'ref-rate-label'].map((id) => byId(id).scrollWidth <= byId(id).clientWidth);)")),
              Json({true, true}));

    // Converted end to end: 10 000 yen at 63,8808 for 100.
    ASSERT_TRUE(click("#amount-input"));
    ASSERT_TRUE(page.Type("10000"));
    ASSERT_TRUE(page.Key("Return"));
    const std::string line = "6 388,08 руб. (10 000,00 JPY по курсу 63,8808 за 100 JPY)";
    EXPECT_TRUE(page.Await(
        withHelpers(R"(
      return [shown('result-card'), plain(byId('result-amount').textContent), plain(byId('result-meta').textContent),
              plain(byId('result-ref-text').textContent), plain(byId('result-ref').title),
              byId('result-text').textContent];)"),
        Json(
            {true, "6 388,08 ₽",
             "Курс за 09.11.2024 · 10 000,00 JPY по курсу 63,8808 ₽ за 100 JPY",
             "На 3 556,78 ₽ меньше референса (9 944,86 ₽)",
             "Референс 15.03.2022: курс 99,4486 ₽ за 100 JPY (курс ЦБ за 15.03.2022)",
             line})));
    page.Run("document.getElementById('result-card').scrollIntoView({block: 'end'}); return 0;");
    page.Snapshot(kArtifacts, "currency-result-" + screen + ".png");
    ASSERT_TRUE(click("#copy-btn"));
    EXPECT_TRUE(page.Await("return document.getElementById('status-message').textContent;",
                           "Результат скопирован в буфер обмена"));
    EXPECT_EQ(page.Clipboard(), line);

    // The keyboard opens the list again from the option, and Escape closes it
    // with the currency kept.
    ASSERT_TRUE(click("#currency-other-text"));
    ASSERT_TRUE(page.Await("return document.activeElement.id;", "currency-search"));
    ASSERT_TRUE(page.Key("Escape"));
    ASSERT_TRUE(
        page.Await("return [document.activeElement.id, document.getElementById('currency-other').value];",
                   Json({"currency-other", "JPY"})));
    ASSERT_TRUE(page.Key("Return"));
    ASSERT_TRUE(page.Await("return document.activeElement.id;", "currency-search"));

    // The dirham, then a rate date whose document does not list it: back to
    // the dollar, said in the status bar.
    ASSERT_TRUE(page.Type("aed"));
    ASSERT_TRUE(page.Key("Return"));
    ASSERT_TRUE(
        page.Await(withHelpers("return plain(byId('rate-value').textContent);"), Json("26,6395 ₽")));
    ASSERT_TRUE(click("#date-input"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("15032022"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [document.querySelector('input[name="currency"]:checked').id, byId('currency-other-text').textContent,
              byId('status-message').textContent, plain(byId('rate-label').textContent),
              plain(byId('rate-value').textContent), byId('amount-suffix').textContent];)"),
                           Json({"currency-usd", "Другая", "На 15.03.2022 у ЦБ РФ нет курса AED: выбран USD",
                                 "Курс", "115,1963 ₽", "$"})));

    // The yuan, which both days list, stays when the rate date changes.
    ASSERT_TRUE(click("#currency-other-text"));
    ASSERT_TRUE(page.Await(
        withHelpers("return [byId('currency-picker-title').textContent, document.activeElement.id];"),
        Json({"Валюты ЦБ РФ на 15.03.2022", "currency-search"})));
    ASSERT_TRUE(page.Type("cny"));
    ASSERT_TRUE(page.Key("Return"));
    ASSERT_TRUE(
        page.Await(withHelpers("return plain(byId('rate-value').textContent);"), Json("18,2218 ₽")));
    ASSERT_TRUE(click("#date-input"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("09112024"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [byId('currency-other').checked, byId('currency-other-text').textContent,
              plain(byId('rate-label').textContent), plain(byId('rate-value').textContent),
              plain(byId('ref-rate-value').textContent), byId('ref-compare-text').textContent];)"),
                           Json({true, "CNY", "Курс", "13,5940 ₽", "18,2218 ₽",
                                 "Ниже референса на 4,6278 ₽"})));
  });
}

// The menu beside the copy button in the real window, on a low screen where
// the result card sits at the bottom: each item's text read back from the X
// clipboard, reached with the pointer and with real key presses. A Sunday is
// asked for, so the dated line names the Saturday whose rate was used.
TEST(PageGuiTest, CopyMenuLines) {
  app::testing::BankServer bank;
  runProgram(serviceFor(bank), [&](PageDriver& page) {
    ASSERT_TRUE(
        page.Await(withHelpers("return plain(byId('rate-value').textContent);"), Json("97,8335 ₽"), 30s));
    ASSERT_TRUE(page.Click("#date-input"));
    ASSERT_TRUE(page.Key("ctrl+a"));
    ASSERT_TRUE(page.Type("10112024"));
    page.Run("document.getElementById('amount-input').scrollIntoView({block: 'center'}); return 0;");
    ASSERT_TRUE(page.Click("#amount-input"));
    ASSERT_TRUE(page.Type("1234,56"));
    ASSERT_TRUE(page.Key("Return"));
    ASSERT_TRUE(page.Await(withHelpers("return [shown('result-card'), byId('result-text').textContent];"),
                           Json({true, "120 781,33 руб. ($1 234,56 по курсу 97,8335)"})));
    page.Run("document.getElementById('result-card').scrollIntoView({block: 'end'}); return 0;");

    // Each copy clears the status bar first, so that its message tells this
    // copy from the one before.
    const auto copied = [&page](const std::string& text) {
      EXPECT_TRUE(page.Await("return document.getElementById('status-message').textContent;",
                             "Результат скопирован в буфер обмена"));
      EXPECT_EQ(page.Clipboard(), text);
      page.Run("clearStatus(); return 0;");
    };
    constexpr std::string_view kMenu = R"(
      const menu = byId('copy-menu');
      const box = menu.getBoundingClientRect();
      return [shown('copy-menu'), byId('copy-menu-btn').getAttribute('aria-expanded'),
              document.activeElement.getAttribute('role') === 'menuitem' ? document.activeElement.textContent
                                                                         : document.activeElement.id,
              box.top >= 0 && box.bottom <= window.innerHeight - 24];)";
    const std::string dated = "120 781,33 руб. ($1 234,56 по курсу ЦБ РФ 97,8335 на 09.11.2024)";

    // The pointer: the menu opens on its first item, whole inside the window
    // and clear of the status bar, and an item copies its text.
    ASSERT_TRUE(page.Click("#copy-menu-btn"));
    EXPECT_TRUE(page.Await(withHelpers(kMenu), Json({true, "true", "Строка с датой курса", true})));
    page.Snapshot(kArtifacts, "copy-menu.png");
    ASSERT_TRUE(page.Click("#copy-menu [data-copy='dated']"));
    copied(dated);
    EXPECT_TRUE(page.Await(withHelpers(kMenu), Json({false, "false", "copy-menu-btn", true})));

    // The keyboard, from the menu button: [keys, the text copied].
    const std::pair<std::vector<std::string>, std::string> paths[] = {
        {{"Down", "Down", "Return"}, "120781,33"},
        {{"space", "End", "space"}, "97,8335"},
        {{"Up", "Up", "Up", "Return"}, dated},
    };
    for (const auto& [keys, text] : paths) {
      SCOPED_TRACE(text);
      for (const std::string& key : keys) {
        ASSERT_TRUE(page.Key(key));
      }
      copied(text);
      EXPECT_TRUE(page.Await(withHelpers(kMenu), Json({false, "false", "copy-menu-btn", true})));
    }

    // Escape closes it with the focus back on the menu button; Shift+Tab
    // leaves it for the menu button too, and once more for the copy button,
    // which still copies the plain line.
    ASSERT_TRUE(page.Key("Return"));
    EXPECT_TRUE(page.Await(withHelpers(kMenu), Json({true, "true", "Строка с датой курса", true})));
    ASSERT_TRUE(page.Key("Escape"));
    EXPECT_TRUE(page.Await(withHelpers(kMenu), Json({false, "false", "copy-menu-btn", true})));
    ASSERT_TRUE(page.Key("Return"));
    EXPECT_TRUE(page.Await(withHelpers(kMenu), Json({true, "true", "Строка с датой курса", true})));
    ASSERT_TRUE(page.Key("shift+Tab"));
    EXPECT_TRUE(page.Await(withHelpers(kMenu), Json({false, "false", "copy-menu-btn", true})));
    ASSERT_TRUE(page.Key("shift+Tab"));
    EXPECT_TRUE(page.Await(withHelpers(kMenu), Json({false, "false", "copy-btn", true})));
    ASSERT_TRUE(page.Key("Return"));
    copied("120 781,33 руб. ($1 234,56 по курсу 97,8335)");
  });
}

// The About dialog on the screens of small laptops, where it scrolls inside
// a lower window: the version and three lines of appeal all the same.
TEST(PageGuiTest, AboutDialogOnLowerScreens) {
  app::testing::BankServer bank;
  runProgram(serviceFor(bank), [&](PageDriver& page) {
    const auto [width, height] = page.WindowSize();
    ASSERT_TRUE(page.Key("F1"));
    ASSERT_TRUE(page.Await("return document.getElementById('about-modal').open;", true));
    page.Run("await Promise.all(document.getAnimations().map((a) => a.finished)); return 0;");
    EXPECT_EQ(page.Run(withHelpers(R"(
      const box = byId('about-modal').getBoundingClientRect();
      return box.top >= 8 && box.bottom <= window.innerHeight - 8;)")),
              true);
    EXPECT_EQ(page.Run(kAboutLines), Json({"Версия " + std::string(app::kVersion), 3, 3, 3}));
    page.Snapshot(kArtifacts, "about-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
  });
}

// The chart of the period between the two dates: opened with a click, drawn
// from the local bank's dynamic service (the stand-in has the dollar on
// 15.03.2022 and on 09.11.2024), read back through its accessible text with
// the keys, fitted into the window and saved as a picture on a laptop's screen
// and on a low one; then, with the bank stopped, a new run draws the same
// period from the rate store. The time from the click to the drawn chart is
// printed for both.
TEST(PageGuiTest, ChartOfThePeriod) {
  using Clock = std::chrono::steady_clock;
  const store::testing::TempDir dir;
  std::optional<app::testing::BankServer> bank(std::in_place);
  const auto withStore = [&] { return storedServiceFor(*bank, dir); };
  constexpr std::string_view kDrawn = R"(
    const modal = byId('chart-modal');
    const part = (name) => modal.querySelector('.chart-' + name);
    return [modal.open, modal.dataset.state, plain(part('title').textContent), plain(part('period').textContent),
            plain(part('max').textContent), plain(part('min').textContent), plain(part('change').textContent),
            [...modal.querySelectorAll('.chart-axis-label')].map((t) => t.textContent),
            [...modal.querySelectorAll('.chart-mark')].map((m) => m.dataset.date),
            plain(part('readout').textContent), document.activeElement === part('plot')];)";
  const Json drawn = {true,
                      "drawn",
                      "График курса USD",
                      "15.03.2022 — 09.11.2024",
                      "115,1963 ₽ · 15.03.2022",
                      "97,8335 ₽ · 09.11.2024",
                      "\u221217,3628 ₽ (15,07%)",
                      Json({"15.03.2022", "09.11.2024"}),
                      Json({"09.11.2024", "15.03.2022"}),
                      "сб, 09.11.2024: 97,8335 ₽",
                      true};
  // Sets the two dates, waits for their rates, then opens the chart with a
  // real click and waits until it is drawn; gives the milliseconds between.
  const auto openChart = [&](PageDriver& page) -> double {
    const auto click = [&page](std::string_view selector) {
      page.Run("document.querySelector(args.selector).scrollIntoView({block: 'center'}); return 0;",
               {{"selector", selector}});
      return page.Click(selector);
    };
    EXPECT_TRUE(click("#date-input"));
    EXPECT_TRUE(page.Key("ctrl+a"));
    EXPECT_TRUE(page.Type("09112024"));
    EXPECT_TRUE(click("#ref-date-input"));
    EXPECT_TRUE(page.Key("ctrl+a"));
    EXPECT_TRUE(page.Type("15032022"));
    EXPECT_TRUE(page.Await(withHelpers(R"(
      return [plain(byId('rate-value').textContent), plain(byId('ref-rate-value').textContent)];)"),
                           Json({"97,8335 ₽", "115,1963 ₽"})));
    page.Run("document.getElementById('chart-btn').scrollIntoView({block: 'center'}); return 0;");
    const auto clicked = Clock::now();
    EXPECT_TRUE(page.Click("#chart-btn"));
    EXPECT_TRUE(page.Await(withHelpers(kDrawn), drawn));
    return std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  };

  double fromBank = 0;
  runProgram(withStore(), [&](PageDriver& page) {
    const auto [width, height] = page.WindowSize();
    const std::string screen = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_TRUE(
        page.Await(withHelpers("return plain(byId('rate-value').textContent);"), Json("97,8335 ₽"), 30s));
    fromBank = openChart(page);

    // The keys walk the days; each day is read out, a carried one with the
    // day its rate was set.
    ASSERT_TRUE(page.Key("Home"));
    constexpr std::string_view kReadout = R"(
      return plain(document.querySelector('#chart-modal .chart-readout').textContent);)";
    EXPECT_TRUE(page.Await(withHelpers(kReadout), Json("вт, 15.03.2022: 115,1963 ₽")));
    ASSERT_TRUE(page.Key("Right"));
    EXPECT_TRUE(
        page.Await(withHelpers(kReadout), Json("ср, 16.03.2022: 115,1963 ₽ (курс от 15.03.2022)")));
    EXPECT_EQ(page.Run(withHelpers(R"(
      return document.querySelector('#chart-modal .chart-readout').getAttribute('aria-live');)")),
              Json("polite"));

    // The whole dialog inside the window, nothing in it scrolls, the page's
    // own type.
    page.Run("await Promise.all(document.getAnimations().map((a) => a.finished)); return 0;");
    EXPECT_EQ(page.Run(withHelpers(R"(
      const modal = byId('chart-modal');
      const box = modal.getBoundingClientRect();
      const svg = modal.querySelector('.chart-svg').getBoundingClientRect();
      return [box.top >= 0 && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth,
              modal.scrollHeight <= modal.clientHeight, svg.width > 300 && svg.height > 150,
              getComputedStyle(modal).fontFamily === getComputedStyle(document.body).fontFamily];)")),
              Json({true, true, true, true}));
    page.Snapshot(kArtifacts, "chart-" + screen + ".png");

    // Escape closes it and the focus is back on the control.
    ASSERT_TRUE(page.Key("Escape"));
    EXPECT_TRUE(page.Await(R"(
      return [document.getElementById('chart-modal').open, document.activeElement.id];)",
                           Json({false, "chart-btn"})));
  });

  // The bank stopped: the period seen once comes from the store.
  bank.reset();
  double fromStore = 0;
  runProgram(withStore(), [&](PageDriver& page) {
    // Today's rate, whatever the store says of it, before the dates are typed.
    ASSERT_TRUE(
        page.Await("return !document.getElementById('rate-preview').classList.contains('loading') && "
                   "document.getElementById('rate-value').textContent !== '…';",
                   true, 30s));
    fromStore = openChart(page);
    ASSERT_TRUE(page.Click("#chart-modal .chart-close"));
    EXPECT_TRUE(page.Await("return document.getElementById('chart-modal').open;", false));
  });
  std::printf(
      "the chart of 971 days drawn %.0f ms after the click from the local bank, %.0f ms from the store\n",
      fromBank, fromStore);
}

}  // namespace
}  // namespace zentora::gui
