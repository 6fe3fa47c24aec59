/*
 * Checks the star from its parts up to the whole exchange. The StarMessageTest cases call the
 * functions of detail directly with fixed values. The StarClientTest cases call SendStar, against
 * local servers except where the build's own settings are tested; optionsFor gives them a frozen
 * clock, so the time in the message depends on the zone alone. BotServer answers with a set status
 * and body and keeps what it received for comparison. Failure cases compare the error text and,
 * where a cause was wrapped, its kind too.
 */
#include "telegram/telegram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/test_servers.h"
#include "models/scoped_zone.h"

namespace zentora::telegram {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw9";
constexpr const char* kChat = "987654321";
constexpr const char* kUserID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// 5 March 2024, 06:07:03 UTC.
std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + 6h + 7min + 3s;
}

// Pass an address without a path or trailing slash: SendStar appends "/bot", the token and
// "/sendMessage" to it as it stands. A case that needs another limit or other settings changes the
// returned copy.
Client::Options optionsFor(const std::string& serverURL) {
  return Client::Options{
      .serverURL = serverURL,
      .botToken = kToken,
      .chatID = kChat,
      .timeout = 10s,
      .transport = nullptr,
      .now = fixedNow,
  };
}

TEST(StarMessageTest, SixLinesWithTheValuesInPlace) {
  const std::string text = detail::messageText("2.4.0", kUserID, "05.03.2024 09:07:03");
  // The emoji are spelled here as UTF-8 bytes, while messageText writes them as code points
  // (U+2B50 is E2 AD 90), so the comparison also fails when literals are not compiled as UTF-8.
  EXPECT_EQ(text,
            "\xE2\xAD\x90 *Новая звезда!*\n"
            "\n"
            "\xF0\x9F\x93\xB1 Приложение: Зентора\n"
            "\xF0\x9F\x93\xA6 Версия: 2.4.0\n"
            "\xF0\x9F\x91\xA4 ID пользователя: `3f2504e0-4f89-41d3-9a0c-0305e82c3301`\n"
            "\xF0\x9F\x95\x90 Время: 05.03.2024 09:07:03");
  // Values go in as they are, without Markdown escaping.
  EXPECT_NE(detail::messageText("2_4*0", "a`b", "t")
                .find("Версия: 2_4*0\n\xF0\x9F\x91\xA4 ID пользователя: `a`b`\n"),
            std::string::npos);
}

TEST(StarMessageTest, LocalTimeWithTwoDigitFields) {
  {
    models::ScopedLocalZone zone("Europe/Moscow");
    // Moscow is three hours ahead of UTC, so 06:07:03 becomes 09:07:03; day, month and hour all
    // need their leading zero.
    EXPECT_EQ(detail::formatLocalTime(fixedNow()), "05.03.2024 09:07:03");
  }
  {
    models::ScopedLocalZone zone("America/New_York");
    EXPECT_EQ(detail::formatLocalTime(fixedNow()), "05.03.2024 01:07:03");
    // New York is five hours behind UTC on this date. Eighteen hours later it is 00:07:03 on 6
    // March in UTC but still 19:07:03 on the 5th there, so both the date and the 24-hour clock
    // must come from the local zone.
    EXPECT_EQ(detail::formatLocalTime(fixedNow() + 18h), "05.03.2024 19:07:03");
  }
  // A clock so far off that the C library may hold no calendar for it (on
  // Windows, anything before 1970) gives its true date or none, never a
  // made-up one (the fields of an unfilled tm would read 00.01.1900).
  const std::string early = detail::formatLocalTime(std::chrono::system_clock::time_point::min());
  // With 64-bit nanosecond ticks the earliest time point falls in 1677. The dot and the space tie
  // the match to the year field, and a " UTC" after the time does not disturb it.
  EXPECT_TRUE(early == "неизвестно" || early.find(".1677 ") != std::string::npos) << early;
}

TEST(StarMessageTest, RequestBodyIsCompactInMemberOrder) {
  // Compared as exact text, because member order is part of the promise: a JSON type that sorts
  // its keys would put parse_mode before text.
  EXPECT_EQ(detail::encodeRequest("42", "a \"b\"\nc", "Markdown").value(),
            R"({"chat_id":"42","text":"a \"b\"\nc","parse_mode":"Markdown"})");
  EXPECT_EQ(detail::encodeRequest("42", "x", "").value(), R"({"chat_id":"42","text":"x"})");
  // A lone FF byte is not valid UTF-8, so dump throws; encodeRequest has to turn that into a
  // failed result and let no exception out.
  EXPECT_FALSE(detail::encodeRequest("42", "bad \xff byte", "Markdown"));
}

TEST(StarMessageTest, ReplyIsConfirmedOnlyByOkTrue) {
  struct Case {
    std::string body;
    bool confirmed;
  };
  // Where "ok" occurs in several spellings, the last one that is not null decides: false then true
  // confirms, true then false does not, and true then null stays true. A value that is neither
  // boolean nor null refuses the reply, and an "ok" nested in another member is not looked at.
  const Case cases[] = {
      {R"({"ok":true})", true},
      {R"({"OK": true, "result": {"message_id": 5}})", true},
      {R"({"Ok":false,"ok":true})", true},
      {R"({"ok":true,"oK":null})", true},
      {R"({"ok":false})", false},
      {R"({"ok":true,"OK":false})", false},
      {R"({"result":{"ok":true}})", false},
      {R"({"ok":"true"})", false},
      {R"({"ok":1})", false},
      {R"({"ok":null})", false},
      {R"([{"ok":true}])", false},
      {"true", false},
      {"null", false},
      {"", false},
      {"<html>ok</html>", false},
      {R"({"ok":true} trailing)", false},
      {R"({"ok":tru)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::replyConfirmed(c.body), c.confirmed) << c.body;
  }
}

TEST(StarMessageTest, RedactTokenReplacesEveryOccurrence) {
  // The search resumes right after each match, so the adjacent pair TOKTOK gives two marks, six
  // asterisks in all.
  EXPECT_EQ(detail::redactToken("a TOK b TOKTOK", "TOK"), "a *** b ******");
  EXPECT_EQ(detail::redactToken("nothing here", "TOK"), "nothing here");
  // An empty token would be found at the same position again and again, and the loop would never
  // end; redactToken therefore returns early.
  EXPECT_EQ(detail::redactToken("a TOK b", ""), "a TOK b");
}

TEST(StarMessageTest, SanitizeDropsTheAddressAndMasksTheToken) {
  const std::string url = std::string("https://api.example/bot") + kToken + "/sendMessage";
  const base::Kind ErrInner{"connection reset"};
  {
    // The address error with its cause: only the cause is left.
    const base::Error err = base::Errorf("%s %s: %w (%d ms)", "POST", url, ErrInner, 10000);
    // The search for the address goes down through "outer", whose own text does not start with a
    // method in capitals. The wrapped cause then replaces the whole error, so "outer: " and the
    // trailing "(10000 ms)" go as well.
    const base::Error clean = detail::sanitizeSendError(base::Errorf("outer: %w", err), kToken);
    EXPECT_EQ(clean.Message(), "connection reset");
    EXPECT_TRUE(clean.Is(ErrInner));
  }
  {
    // An address error without a wrapped cause keeps its own text after the address.
    const base::Error err = base::Error::Plain("POST " + url + ": Could not resolve host: api.example");
    // With nothing wrapped to step down to, the text is cut after the first space that follows the
    // address, which must have a colon before it.
    EXPECT_EQ(detail::sanitizeSendError(err, kToken).Message(), "Could not resolve host: api.example");
  }
  {
    // Nested address errors (a redirect) are all dropped.
    const base::Error inner = base::Errorf("GET %s: %w", "http://other/bot" + std::string(kToken), ErrInner);
    const base::Error err = base::Errorf("POST %s: %w", url, inner);
    // This takes two rounds of the loop: the POST error gives way to the GET error inside it, and
    // that one to its own cause.
    EXPECT_EQ(detail::sanitizeSendError(err, kToken).Message(), "connection reset");
  }
  {
    // The token anywhere else is masked.
    const base::Error err = base::Errorf("proxy said %s twice %s: %w", kToken, kToken, ErrInner);
    // No address is found here, so only the masking applies. It builds a new error from the text
    // alone, which is why the cause shows in the message but its kind is no longer carried.
    EXPECT_EQ(detail::sanitizeSendError(err, kToken).Message(), "proxy said *** twice ***: connection reset");
  }
  {
    // Anything else is passed on as it is, kinds included.
    const base::Error err = base::Errorf("tls: %w", ErrInner);
    const base::Error clean = detail::sanitizeSendError(err, kToken);
    EXPECT_EQ(clean.Message(), "tls: connection reset");
    EXPECT_TRUE(clean.Is(ErrInner));
  }
}

// A local Bot API server that records what it received and answers as told.
class BotServer {
 public:
  struct Received {
    std::string method, path, contentType, body;
  };

  // The route is set before Start, so no request can arrive while there is no handler for it. The
  // pattern takes any path, which leaves checking the path to the test.
  BotServer(int status, const std::string& body) {
    server_.Server().Post(".*", [this, status, body](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's threads while the test may be reading, so both sides
        // take the lock; Requests returns a copy that stays valid after the lock is released.
        std::lock_guard lock(mu_);
        received_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
      }
      res.status = status;
      if (!body.empty()) {
        res.set_content(body, "application/json");
      }
    });
    server_.Start();
  }

  std::string URL() const { return server_.URL(""); }
  std::vector<Received> Requests() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  std::mutex mu_;
  std::vector<Received> received_;
  // Last, so that it stops before the state its handler uses goes.
  http::testing::LocalServer server_;
};

TEST(StarClientTest, ConfirmedStarSendsTheDocumentedRequest) {
  // SendStar formats the time in the local zone, so the zone is pinned for the whole test; without
  // it the expected 09:07:03 would depend on the machine.
  models::ScopedLocalZone zone("Europe/Moscow");
  BotServer server(200, R"({"ok":true,"result":{"message_id":77}})");
  const Client client(optionsFor(server.URL()));
  auto sent = client.SendStar(base::Context::Background(), kUserID, "2.4.0");
  ASSERT_TRUE(sent) << sent.error().Message();

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, std::string("/bot") + kToken + "/sendMessage");
  EXPECT_EQ(requests[0].contentType, "application/json");
  const std::string text = detail::messageText("2.4.0", kUserID, "05.03.2024 09:07:03");
  // The body is compared byte for byte with what the helpers build; their own output is pinned by
  // the StarMessageTest cases above.
  EXPECT_EQ(requests[0].body, detail::encodeRequest(kChat, text, "Markdown").value());
  const auto decoded = nlohmann::ordered_json::parse(requests[0].body);
  EXPECT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded.begin().key(), "chat_id");
}

TEST(StarClientTest, RepliesOtherThanAConfirmation) {
  // At 5020 bytes this reply is longer than the 4096 that SendStar reads. The cut leaves
  // incomplete JSON, so it is not confirmed although it says "ok" is true.
  const std::string longValid = R"({"ok":true,"pad":")" + std::string(5000, 'x') + R"("})";
  const std::string longError(10000, 'e');
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // Only status 200 can confirm, so 201 with "ok" true fails. Other statuses quote the reply when
  // there is one, with the token masked and at most 4096 bytes read: 10000 letters come back as
  // 4096.
  const Case cases[] = {
      {200, R"({"ok":false,"description":"Bad Request"})", "Telegram API не подтвердил отправку"},
      {200, R"({"result":true})", "Telegram API не подтвердил отправку"},
      {200, "<html>not json</html>", "Telegram API не подтвердил отправку"},
      {200, "", "Telegram API не подтвердил отправку"},
      {200, longValid, "Telegram API не подтвердил отправку"},
      {201, R"({"ok":true})", R"(Telegram API вернул статус 201: {"ok":true})"},
      {201, "", "Telegram API вернул статус 201"},
      {429, "", "Telegram API вернул статус 429"},
      {401, std::string(R"({"description":"token )") + kToken + R"( rejected"})",
       R"(Telegram API вернул статус 401: {"description":"token *** rejected"})"},
      {502, longError, "Telegram API вернул статус 502: " + std::string(4096, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    BotServer server(c.status, c.body);
    const Client client(optionsFor(server.URL()));
    auto sent = client.SendStar(base::Context::Background(), kUserID, "2.4.0");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Message(), c.message);
    // One request per star: a refused or unconfirmed reply must not lead to a second attempt.
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// Besides the given address this looks for "/bot" and "://", so a part of the address, or another
// address altogether, is caught too.
void expectNoAddressNorToken(const std::string& message, const std::string& serverURL) {
  EXPECT_EQ(message.find(kToken), std::string::npos) << message;
  EXPECT_EQ(message.find("/bot"), std::string::npos) << message;
  EXPECT_EQ(message.find(serverURL), std::string::npos) << message;
  EXPECT_EQ(message.find("://"), std::string::npos) << message;
}

TEST(StarClientTest, TimeLimitGivesASendErrorWithoutAddressOrToken) {
  http::testing::RawServer silent;  // accepts, never answers
  auto options = optionsFor(silent.URL(""));
  options.timeout = 300ms;
  const Client client(options);
  auto sent = client.SendStar(base::Context::Background(), kUserID, "2.4.0");
  ASSERT_FALSE(sent);
  const std::string message = sent.error().Message();
  EXPECT_TRUE(message.starts_with("ошибка отправки: ")) << message;
  expectNoAddressNorToken(message, silent.URL(""));
  // The kind survives because sanitizeSendError steps down to the wrapped cause and does not
  // rebuild it from text, and SendStar wraps the result once more with %w.
  EXPECT_TRUE(sent.error().Is(http::ErrTimeLimit)) << message;
}

TEST(StarClientTest, CancelledContextAndRefusedConnectionGiveSendErrors) {
  {
    http::testing::RawServer silent;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // Cancelled before the call, so the result does not depend on timing; the server would never
    // answer anyway.
    cancel();
    const Client client(optionsFor(silent.URL("")));
    auto sent = client.SendStar(ctx, kUserID, "2.4.0");
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().Is(base::ErrCanceled)) << sent.error().Message();
    EXPECT_TRUE(sent.error().Message().starts_with("ошибка отправки: ")) << sent.error().Message();
    expectNoAddressNorToken(sent.error().Message(), silent.URL(""));
  }
  {
    // A port that was just freed: nobody listens there.
    std::string url;
    {
      http::testing::RawServer gone;
      url = gone.URL("");
    }
    const Client client(optionsFor(url));
    auto sent = client.SendStar(base::Context::Background(), kUserID, "2.4.0");
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().Message().starts_with("ошибка отправки: ")) << sent.error().Message();
    // A refused connection must be reported as such, not as the ten-second limit running out.
    EXPECT_FALSE(sent.error().Is(http::ErrTimeLimit)) << sent.error().Message();
    // The cause is still told, only without the address.
    EXPECT_GT(sent.error().Message().size(), std::string("ошибка отправки: ").size() + 5);
    expectNoAddressNorToken(sent.error().Message(), url);
  }
}

TEST(StarClientTest, RedirectIsAFailureAndIsNeverFollowed) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // Where the answer points: it would confirm anything it gets.
    BotServer elsewhere(200, R"({"ok":true})");
    std::atomic<int> asked{0};
    // Declared after asked and elsewhere, which its handler uses by reference, so that it is
    // destroyed before them.
    http::testing::LocalServer api;
    api.Server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++asked;
      res.status = status;
      res.set_header("Location", elsewhere.URL() + "/bot" + kToken + "/sendMessage");
    });
    api.Start();

    const Client client(optionsFor(api.URL("")));
    auto sent = client.SendStar(base::Context::Background(), kUserID, "2.4.0");
    ASSERT_FALSE(sent);
    // The error of checkRedirect comes out alone behind the send prefix: whatever named an address
    // around it has been removed.
    EXPECT_EQ(sent.error().Message(), "ошибка отправки: перенаправление запрещено");
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(elsewhere.Requests().empty());
  }
}

TEST(StarClientTest, WithoutBothSettingsNothingIsSent) {
  http::testing::RawServer server;
  // Each setting is missing once by itself and once together with the other, since either one
  // alone must already stop the star.
  for (const auto& [token, chat] : {std::pair{"", kChat}, std::pair{kToken, ""}, std::pair{"", ""}}) {
    auto options = optionsFor(server.URL(""));
    options.botToken = token;
    options.chatID = chat;
    auto sent = Client(options).SendStar(base::Context::Background(), kUserID, "2.4.0");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Message(), "Telegram интеграция не настроена");
  }
  // SendStar returns before it builds a request, so not even a connection may have been opened.
  EXPECT_EQ(server.Connections(), 0);
}

TEST(StarClientTest, PlainBuildIsNotConfigured) {
  // With both settings built in, the call below would send a real star to the real chat, so such a
  // build skips the test.
  if (!detail::buildSettings().botToken.empty() || !detail::buildSettings().chatID.empty()) {
    GTEST_SKIP() << "built with star settings";
  }
  EXPECT_FALSE(IsConfigured());
  auto sent = NewClient().SendStar(base::Context::Background(), kUserID, "2.4.0");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "Telegram интеграция не настроена");
}

}  // namespace
}  // namespace zentora::telegram
