/*
 * Turns a document of one currency's rates over a period into a RateHistory, and refuses it unless
 * it answers the query. The text is read whole, split by the layout into root attributes and
 * entries, and checked from the outside in: currency, period, then each record's day, order,
 * currency and numbers. The first failed check ends the parse with an error, so a partly filled
 * history is never returned.
 */
#include "parser/dynamic.h"

#include <cstdint>

#include "parser/outline.h"
#include "parser/xml.h"

namespace zentora::parser {
namespace {

using base::Errorf;
using base::Fail;

// The order of the layout's names is that of the indexes below.
enum RootAttribute : std::uint8_t { kID, kDateRange1, kDateRange2 };
enum RecordAttribute : std::uint8_t { kDate, kId };
enum RecordField : std::uint8_t { kNominal, kValue, kVunitRate };

const detail::Layout& dynamicLayout() {
  static const detail::Layout layout{
      .root = "ValCurs",
      .rootAttributes = {"ID", "DateRange1", "DateRange2"},
      .entry = "Record",
      .entryAttributes = {"Date", "Id"},
      .fields = {"Nominal", "Value", "VunitRate"},
  };
  return layout;
}

base::Status checkPeriod(const detail::Outline& doc, const models::HistoryQuery& query) {
  const std::string& first = doc.attributes[kDateRange1];
  const std::string& last = doc.attributes[kDateRange2];
  const auto from = models::ParseDotted(first);
  const auto to = models::ParseDotted(last);
  // The tests for failed parses must come first, because the comparisons after them read the
  // parsed days. Only calendar days are compared, so the query's time of day does not matter.
  if (!from || !to || *from != query.From.Day() || *to != query.To.Day()) {
    return Fail(Errorf("%w: %q to %q, asked %s to %s", ErrInvalidRatesPeriod, first, last,
                       query.From.Day().Dotted(), query.To.Day().Dotted()));
  }
  return base::Ok();
}

}  // namespace

base::Result<models::RateHistory> ParseDynamicXML(base::Reader& reader, const models::HistoryQuery& query) {
  auto text = detail::readDocumentText(reader);
  if (!text) {
    return Fail(text.error());
  }
  auto doc = detail::readOutline(*text, dynamicLayout());
  if (!doc) {
    return Fail(doc.error());
  }
  if (doc->attributes[kID] != query.ID) {
    return Fail(
        Errorf("%w: asked %s, the document is of %q", ErrWrongCurrencyInXML, query.ID, doc->attributes[kID]));
  }
  if (auto period = checkPeriod(*doc, query); !period) {
    return Fail(period.error());
  }

  // The zone of From serves both ends and the records. Dates order by instant and then zone, so
  // mixed zones would upset the comparisons below.
  const models::Zone zone = query.From.zone();
  const models::Date from = models::Date::StartOf(query.From.Day(), zone);
  const models::Date to = models::Date::StartOf(query.To.Day(), zone);
  models::RateHistory history{.ID = query.ID, .From = from, .To = to, .Rates = {}};
  history.Rates.reserve(doc->entries.size());
  for (const detail::Outline::Entry& record : doc->entries) {
    const std::string& dateText = record.attributes[kDate];
    auto date = detail::documentDay(dateText, zone);
    if (!date) {
      return Fail(date.error());
    }
    if (*date < from || *date > to) {
      return Fail(Errorf("%w: a record of %s, outside %s to %s", ErrInvalidRatesPeriod, dateText,
                         from.Day().Dotted(), to.Day().Dotted()));
    }
    // Equal dates are refused as well as falling ones, so Rates ends up strictly rising, with one
    // rate a day at most.
    if (!history.Rates.empty() && *date <= history.Rates.back().Date) {
      return Fail(Errorf("%w: a record of %s after one of %s", ErrInvalidRatesPeriod, dateText,
                         history.Rates.back().Date.Day().Dotted()));
    }
    if (record.attributes[kId] != query.ID) {
      return Fail(Errorf("%w: asked %s, the record of %s is of %q", ErrWrongCurrencyInXML, query.ID, dateText,
                         record.attributes[kId]));
    }
    const auto& f = record.fields;
    // A missing Value or Nominal becomes an empty text, while VunitRate is passed on as it was
    // read.
    auto quote = ReadQuote(dateText, f[kValue].value_or(""), f[kNominal].value_or(""), f[kVunitRate]);
    if (!quote) {
      return Fail(quote.error());
    }
    history.Rates.push_back(models::DatedRate{
        .Date = *date,
        .Nominal = quote->nominal,
        .Value = std::move(quote->value),
        .VunitRate = std::move(quote->unitRate),
    });
  }
  return history;
}

}  // namespace zentora::parser
