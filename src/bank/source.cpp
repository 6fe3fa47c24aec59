#include "bank/source.h"

#include <memory>
#include <utility>

#include "parser/outline.h"
#include "parser/xml.h"

namespace zentora::bank {

base::Status CheckHistoryQuery(const models::HistoryQuery& query) {
  if (!parser::IsBankID(query.ID)) {
    return base::Fail(base::Errorf("%w: currency id %q", ErrInvalidHistoryQuery, query.ID));
  }
  if (query.From.Day() > query.To.Day()) {
    return base::Fail(base::Errorf("%w: %s is after %s", ErrInvalidHistoryQuery, query.From.Day().Dotted(),
                                   query.To.Day().Dotted()));
  }
  return base::Ok();
}

base::Status SleepWithContext(const base::Context& ctx, std::chrono::milliseconds duration) {
  if (ctx.WaitFor(duration)) {
    return base::Fail(ctx.Err().value_or(base::ErrCanceled));
  }
  return base::Ok();
}

namespace detail {

std::string buildURL(const models::Date& date, std::string_view serviceURL) {
  return base::Format("%s?date_req=%s", serviceURL, date.Day().Slashed());
}

base::Result<std::string> buildDynamicURL(const models::HistoryQuery& query, std::string_view serviceURL) {
  if (auto ok = CheckHistoryQuery(query); !ok) {
    return base::Fail(ok.error());
  }
  return base::Format("%s?date_req1=%s&date_req2=%s&VAL_NM_RQ=%s", serviceURL, query.From.Day().Slashed(),
                      query.To.Day().Slashed(), query.ID);
}

base::Result<base::StringReader> fetchXML(const base::Context& ctx, const http::Client& client,
                                          const PauseFunc& pause, std::string_view address) {
  std::optional<base::Error> last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto resp = doRequest(ctx, client, address);
    if (resp) {
      auto body = readBody(*resp->body);
      if (body) {
        return base::StringReader(std::move(*body));
      }
      last = base::Errorf("%w: %w", ErrHTTPRequest, body.error());
    } else {
      last = resp.error();
    }
    // The caller gave up: its own reason, not a retry or a wrapped failure.
    if (auto err = ctx.Err()) {
      return base::Fail(*err);
    }
    if (last->Is(ErrHTTPStatus)) {
      return base::Fail(*last);
    }
    if (attempt < kAttempts) {
      const std::chrono::milliseconds wait = std::chrono::seconds(1) * (1 << (attempt - 1));
      if (auto paused = pause ? pause(ctx, wait) : SleepWithContext(ctx, wait); !paused) {
        return base::Fail(paused.error());
      }
    }
  }
  // Every attempt sets `last`, and there is at least one.
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
  return base::Fail(base::Errorf("%w after %d attempts: %w", ErrMaxRetries, kAttempts, *last));
}

namespace {

// The body of `address` read by `parse`; failures name `what` was asked for.
template <typename Parse>
auto fetchParsed(const base::Context& ctx, const http::Client& client, const PauseFunc& pause,
                 std::string_view address, std::string_view what, const Parse& parse)
    -> decltype(parse(std::declval<base::StringReader&>())) {
  auto body = fetchXML(ctx, client, pause, address);
  if (!body) {
    return base::Fail(base::Errorf("failed to fetch %s from CBR: %w", what, body.error()));
  }
  auto parsed = parse(*body);
  if (!parsed) {
    return base::Fail(base::Errorf("failed to parse CBR XML %s: %w", what, parsed.error()));
  }
  return parsed;
}

}  // namespace

base::Result<converter::RatesPtr> fetchRatesFromURL(const base::Context& ctx, const http::Client& client,
                                                    const PauseFunc& pause, std::string_view address,
                                                    const models::Date& date) {
  auto rates = fetchParsed(ctx, client, pause, address, "rates",
                           [&](base::StringReader& body) { return parser::ReadDocument(body, date); });
  if (!rates) {
    return base::Fail(rates.error());
  }
  return std::make_shared<const models::RatesDocument>(std::move(*rates));
}

base::Result<models::RateHistory> fetchHistoryFromURL(const base::Context& ctx, const http::Client& client,
                                                      const PauseFunc& pause, std::string_view address,
                                                      const models::HistoryQuery& query) {
  return fetchParsed(ctx, client, pause, address, "rate history",
                     [&](base::StringReader& body) { return parser::ParseDynamicXML(body, query); });
}

}  // namespace detail

namespace {

// The bank's addresses and the standard limits, made on first use.
RateSource& defaultSource() {
  static RateSource bank;
  return bank;
}

}  // namespace

RateSource::RateSource(FetchOptions options)
    : serviceURL_(std::move(options.serviceURL)),
      dynamicServiceURL_(std::move(options.dynamicServiceURL)),
      client_(detail::newHTTPClient(options.timeLimit)),
      pause_(options.pause ? std::move(options.pause) : PauseFunc(SleepWithContext)) {}

base::Result<converter::RatesPtr> RateSource::FetchRates(const base::Context& ctx, const models::Date& date) {
  return detail::fetchRatesFromURL(ctx, client_, pause_, detail::buildURL(date, serviceURL_), date);
}

base::Result<models::RateHistory> RateSource::FetchHistory(const base::Context& ctx,
                                                           const models::HistoryQuery& query) {
  auto address = detail::buildDynamicURL(query, dynamicServiceURL_);
  if (!address) {
    return base::Fail(address.error());
  }
  return detail::fetchHistoryFromURL(ctx, client_, pause_, *address, query);
}

base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) {
  return defaultSource().FetchRates(ctx, date);
}

base::Result<models::RateHistory> FetchHistory(const base::Context& ctx, const models::HistoryQuery& query) {
  return defaultSource().FetchHistory(ctx, query);
}

std::string DynamicURLBeside(std::string_view serviceURL) {
  if (serviceURL.empty()) {
    return "";
  }
  const std::size_t scheme = serviceURL.find("://");
  const std::size_t path = serviceURL.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path == std::string_view::npos) {
    return std::string(serviceURL) + "/XML_dynamic.asp";
  }
  return std::string(serviceURL.substr(0, serviceURL.rfind('/') + 1)) + "XML_dynamic.asp";
}

}  // namespace zentora::bank
