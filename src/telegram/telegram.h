// The thank-you star: one short message sent to the maker's chat through the
// Bot API's sendMessage method, confirmed only by status 200 with "ok" true.
// The bot token and the chat are fixed when the program is built (empty: the
// feature is off); the token never appears in an error text.
// Thread-safe: the settings never change at run time, and each star uses a
// Client of its own; a Client may also be shared.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/http.h"

namespace zentora::telegram {

// True when the build carries both the bot token and the chat.
bool IsConfigured();

class Client {
 public:
  struct Options {
    // The Bot API server's address, without a trailing slash.
    std::string serverURL;
    std::string botToken;
    std::string chatID;
    // The whole exchange: connecting, sending, waiting and reading the reply.
    std::chrono::milliseconds timeout{0};
    // Null: the process-wide default transport and its proxy choice.
    std::shared_ptr<http::RoundTripper> transport;
    // The local time that the message states.
    std::function<std::chrono::system_clock::time_point()> now;
  };

  explicit Client(Options options);

  // Sends the star; no error exactly when the reply had status 200 and "ok" true.
  base::Status SendStar(const base::Context& ctx, std::string_view userID, std::string_view version) const;

 private:
  Options options_;
  http::Client http_;
};

// A client for the Bot API's own server with the build's settings, a
// 10-second limit per star and the default transport.
Client NewClient();

namespace detail {

// The Bot API's documented server.
inline constexpr std::string_view kServerURL = "https://api.telegram.org";
inline constexpr std::chrono::seconds kTimeout{10};
inline constexpr std::size_t kMaxReplyBytes = 4096;
inline constexpr std::string_view kRedactionMark = "***";

struct Settings {
  std::string_view botToken;
  std::string_view chatID;
};

// The values fixed at build time (generated source).
const Settings& buildSettings();

// "DD.MM.YYYY HH:MM:SS" in the computer's local zone; "... UTC" where the
// zone cannot be told for that time, "неизвестно" where no calendar holds it.
std::string formatLocalTime(std::chrono::system_clock::time_point t);

// The six lines of the message, joined by line feeds.
std::string messageText(std::string_view version, std::string_view userID, std::string_view time);

// {"chat_id":…,"text":…,"parse_mode":…} in that order, compact; parse_mode
// left out when empty.
base::Result<std::string> encodeRequest(std::string_view chatID, std::string_view text,
                                        std::string_view parseMode);

// Whether the reply is a JSON object whose "ok" (any letter case) is true.
bool replyConfirmed(std::string_view body);

// The text with every occurrence of the token replaced by "***"; unchanged
// when the token is empty.
std::string redactToken(std::string_view text, std::string_view token);

// An error safe to pass on: the request address (and with it the token in the
// path) dropped with everything that wrapped it, the token masked in what is left.
base::Error sanitizeSendError(const base::Error& err, std::string_view token);

}  // namespace detail
}  // namespace zentora::telegram
