#include "telegram/telegram.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/io.h"
#include "telegram/json_member.h"

namespace zentora::telegram {
namespace {

inline constexpr base::Kind ErrNotConfigured{"Telegram интеграция не настроена"};
inline constexpr base::Kind ErrNotConfirmed{"Telegram API не подтвердил отправку"};
inline constexpr base::Kind ErrRedirect{"перенаправление запрещено"};

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The HTTP layer reports a failed exchange as "<METHOD> <address>: <cause>",
// the cause kept as the wrapped error when there is one. Returns the length of
// that "<METHOD> <address>: " prefix, or 0 when the message has none.
std::size_t addressPrefixLength(std::string_view msg) {
  std::size_t i = 0;
  while (i < msg.size() && isUpper(msg[i])) {
    ++i;
  }
  if (i == 0 || i >= msg.size() || msg[i] != ' ') {
    return 0;
  }
  const std::size_t urlStart = ++i;
  while (i < msg.size() && isSchemeChar(msg[i])) {
    ++i;
  }
  if (i == urlStart || msg.substr(i, 3) != "://") {
    return 0;
  }
  const std::size_t end = msg.find(' ', i);
  if (end == std::string_view::npos || end < 1 || msg[end - 1] != ':') {
    return 0;
  }
  return end + 1;
}

// The first error in the tree (this one, then its wrapped errors depth first)
// that names the request address.
std::optional<base::Error> findAddressError(const base::Error& err) {
  if (addressPrefixLength(err.Message()) > 0) {
    return err;
  }
  for (const base::Error& inner : err.Unwrap()) {
    if (auto found = findAddressError(inner)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::string formatLocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // A time the local zone cannot be told for (outside what the C library
  // handles: before 1970 or after 3000 on Windows) is given in UTC, and said
  // so; one no calendar of the library holds is not given at all.
  std::string zone;
  if (::localtime_r(&secs, &tm) == nullptr) {
    if (::gmtime_r(&secs, &tm) == nullptr) {
      return "неизвестно";
    }
    zone = " UTC";
  }
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
  if (n == 0) {
    return "неизвестно";
  }
  return std::string(buf, n) + zone;
}

std::string messageText(std::string_view version, std::string_view userID, std::string_view time) {
  std::string text;
  text += "\u2B50 *Новая звезда!*\n";
  text += "\n";
  text += "\U0001F4F1 Приложение: Зентора\n";
  text += "\U0001F4E6 Версия: ";
  text += version;
  text += "\n\U0001F464 ID пользователя: `";
  text += userID;
  text += "`\n\U0001F550 Время: ";
  text += time;
  return text;
}

base::Result<std::string> encodeRequest(std::string_view chatID, std::string_view text,
                                        std::string_view parseMode) {
  try {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["chat_id"] = std::string(chatID);
    j["text"] = std::string(text);
    if (!parseMode.empty()) {
      j["parse_mode"] = std::string(parseMode);
    }
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Error::Plain(e.what()));
  }
}

bool replyConfirmed(std::string_view body) {
  const auto doc = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return false;
  }
  bool ok = false;
  for (const auto* value : membersIgnoringCase(doc, "ok")) {
    if (!value->is_boolean()) {
      return false;
    }
    ok = value->get<bool>();
  }
  return ok;
}

std::string redactToken(std::string_view text, std::string_view token) {
  if (token.empty()) {
    return std::string(text);
  }
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(token, from)) != std::string_view::npos; from = at + token.size()) {
    out.append(text.substr(from, at - from));
    out.append(kRedactionMark);
  }
  out.append(text.substr(from));
  return out;
}

base::Error sanitizeSendError(const base::Error& err, std::string_view token) {
  base::Error current = err;
  // Each step removes one address prefix, so this ends.
  while (auto found = findAddressError(current)) {
    const std::vector<base::Error> inner = found->Unwrap();
    if (inner.size() == 1) {
      current = inner.front();
    } else {
      const std::string msg = found->Message();
      current = base::Error::Plain(msg.substr(addressPrefixLength(msg)));
    }
  }
  const std::string msg = current.Message();
  if (!token.empty() && msg.find(token) != std::string::npos) {
    return base::Error::Plain(redactToken(msg, token));
  }
  return current;
}

}  // namespace detail

bool IsConfigured() {
  const auto& s = detail::buildSettings();
  return !s.botToken.empty() && !s.chatID.empty();
}

Client::Client(Options options) : options_(std::move(options)) {
  http_.transport = options_.transport;
  // Only the Bot API's own server may see the message and confirm it: a
  // redirect elsewhere would resend the identifier to whoever the answer names.
  http_.checkRedirect = [](const http::Request& /*next*/, std::span<const http::Request> /*via*/) {
    return base::Fail(ErrRedirect);
  };
  http_.timeout = options_.timeout;
  if (!options_.now) {
    options_.now = [] { return std::chrono::system_clock::now(); };
  }
}

Client NewClient() {
  const auto& s = detail::buildSettings();
  return Client(Client::Options{
      .serverURL = std::string(detail::kServerURL),
      .botToken = std::string(s.botToken),
      .chatID = std::string(s.chatID),
      .timeout = detail::kTimeout,
      .transport = nullptr,
      .now = [] { return std::chrono::system_clock::now(); },
  });
}

base::Status Client::SendStar(const base::Context& ctx, std::string_view userID,
                              std::string_view version) const {
  const std::string& token = options_.botToken;
  if (token.empty() || options_.chatID.empty()) {
    return base::Fail(ErrNotConfigured);
  }
  const std::string text = detail::messageText(version, userID, detail::formatLocalTime(options_.now()));
  auto body = detail::encodeRequest(options_.chatID, text, "Markdown");
  if (!body) {
    return base::Fail(base::Errorf("ошибка сериализации: %w", body.error()));
  }
  auto req =
      http::NewRequest(ctx, "POST", options_.serverURL + "/bot" + token + "/sendMessage", std::move(*body));
  if (!req) {
    return base::Fail(base::Errorf("ошибка запроса: %w", detail::sanitizeSendError(req.error(), token)));
  }
  req->header.Set("Content-Type", "application/json");
  auto resp = http_.Do(*req);
  if (!resp) {
    return base::Fail(base::Errorf("ошибка отправки: %w", detail::sanitizeSendError(resp.error(), token)));
  }
  struct closeBody {
    http::Body& body;
    ~closeBody() { body.Close(); }
  } closer{*resp->body};

  // Only the start of the reply matters; the rest is never read.
  const auto bytes = base::ReadAtMost(*resp->body, detail::kMaxReplyBytes);
  if (resp->statusCode != 200) {
    if (!bytes || bytes->empty()) {
      return base::Fail(base::Errorf("Telegram API вернул статус %d", resp->statusCode));
    }
    return base::Fail(base::Errorf("Telegram API вернул статус %d: %s", resp->statusCode,
                                   detail::redactToken(*bytes, token)));
  }
  if (!bytes || !detail::replyConfirmed(*bytes)) {
    return base::Fail(ErrNotConfirmed);
  }
  return base::Ok();
}

}  // namespace zentora::telegram
