/*
 * Turns a typed day and a currency code into one quote from the bank's whole document. ParseDay
 * supplies the day, FetchListed looks the code up in what FetchDay downloads through the session,
 * and the last three functions derive figures or text from the quote found. A failed step returns
 * its Failure at once.
 */
#include "cli/listed.h"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "base/context.h"
#include "cli/output.h"
#include "converter/converter.h"
#include "converter/money.h"
#include "parser/dynamic.h"
#include "parser/numbers.h"
#include "parser/xml.h"

namespace zentora::cli {

bool AnsweredByApp(std::string_view code) {
  return models::ParseCurrency(code).has_value() || !models::ParseCurrencyCode(code).has_value();
}

Answer<models::Date> ParseDay(std::string_view text) {
  // Today returns early, past both the parser and ValidateDate.
  if (text.empty()) {
    return models::Date::Now(models::Zone::kLocal).StartOfDay();
  }
  auto day = app::detail::parseDate(text);
  if (!day) {
    return std::unexpected(Failure{
        "Неверный формат даты: " + std::string(text) + ". Используйте формат ДД.ММ.ГГГГ", day.error()});
  }
  if (auto ok = converter::ValidateDate(*day); !ok) {
    return std::unexpected(Failure{app::detail::translateError(ok.error()), ok.error()});
  }
  return *day;
}

std::string DownloadFailure(const base::Error& err) {
  // These parser errors are swapped for ErrInvalidXML to get its wording; the fallback below would
  // report them as failed fetches. FetchDay still keeps the original error as the cause.
  if (err.Is(parser::ErrInvalidCurrencyInXML) || err.Is(parser::ErrWrongCurrencyInXML) ||
      err.Is(parser::ErrInvalidRatesPeriod) || err.Is(parser::ErrXMLTooLarge) ||
      err.Is(parser::ErrInvalidNominal)) {
    return app::detail::translateError(base::Error(parser::ErrInvalidXML));
  }
  return app::detail::translateError(base::Errorf("%w: %w", converter::ErrFetchFailed, err));
}

Answer<models::RatesDocument> FetchDay(Session& session, const models::Date& day) {
  auto document = session.Documents().FetchDocument(base::Context::Background(), day);
  if (!document) {
    return std::unexpected(Failure{DownloadFailure(document.error()), document.error()});
  }
  return std::move(*document);
}

Answer<DayQuote> FetchListed(Session& session, const models::Currency& code, const models::Date& day) {
  const auto document = FetchDay(session, day);
  if (!document) {
    return std::unexpected(document.error());
  }
  if (const models::ListedRate* rate = document->Find(code)) {
    // The document can be older than the day asked for, as when 09.11.2024 answers for 22.11.2024,
    // so its own date goes along.
    return DayQuote{*rate, document->Date.Day()};
  }
  const std::string dotted = day.Day().Dotted();
  // The download succeeded, so there is no error to give as the cause.
  return std::unexpected(Failure{"ЦБ РФ не публиковал курс " + code.String() + " на " + dotted +
                                     ". Валюты с курсами на эту дату: zentora-cli currencies " + dotted,
                                 std::nullopt});
}

std::optional<models::Decimal> UnitRate(const models::ListedRate& rate) {
  if (rate.VunitRate) {
    return rate.VunitRate;
  }
  // 63,8808 for 100 gives 0,638808; 1 for 3 would give nothing.
  return converter::detail::finiteDecimal(converter::PerUnit(rate.Value, rate.Nominal));
}

double UnitRateNumber(const models::ListedRate& rate) {
  // VunitRate is not consulted here, so the result can differ from UnitRate's.
  return converter::detail::nearestDouble(converter::PerUnit(rate.Value, rate.Nominal));
}

std::string QuoteText(const models::ListedRate& rate) {
  std::string text = CellText(Cell::Decimal(rate.Value), Format::kTable);
  if (rate.Nominal != 1) {
    text += " за " + CellText(Cell::Integer(rate.Nominal), Format::kTable) + " " + rate.Currency.String();
  }
  return text;
}

}  // namespace zentora::cli
