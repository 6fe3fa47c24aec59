/*
 * Turns the daily rates document into a list of rates plus a list of faults. Control runs from
 * readDaily, which gets the text, the raw record and the checked date, to ReadDocument, which
 * judges the entries one by one. ParseXML and ParseDocument both start from ReadDocument: the
 * first narrows its result through RatesOf, the second refuses it unless Whole agrees.
 */
#include "parser/xml.h"

#include <optional>
#include <set>

#include "base/utf8.h"
#include "parser/outline.h"

namespace zentora::parser {
namespace {

using base::Errorf;
using base::Fail;

// The order of the layout's names is that of the indexes below.
enum RootAttribute : std::uint8_t { kDate, kName };
// The trailing underscore in kName_ keeps it apart from kName above: both enums are unscoped and
// share one namespace.
enum EntryField : std::uint8_t { kNumCode, kCharCode, kNominal, kName_, kValue, kVunitRate };

// Built on the first call and shared afterwards; initialising a function-local static is
// thread-safe, so concurrent readers need no lock.
const detail::Layout& dailyLayout() {
  static const detail::Layout layout{
      .root = "ValCurs",
      .rootAttributes = {"Date", "name"},
      .entry = "Valute",
      .entryAttributes = {"ID"},
      .fields = {"NumCode", "CharCode", "Nominal", "Name", "Value", "VunitRate"},
  };
  return layout;
}

// The document's texts and its date: what both readers check first.
struct Daily {
  detail::ValCurs record;
  models::Date date;
};

base::Result<Daily> readDaily(base::Reader& reader, const models::Date& requestedDate) {
  auto text = detail::readDocumentText(reader);
  if (!text) {
    return Fail(text.error());
  }
  auto valCurs = detail::readValCurs(*text);
  if (!valCurs) {
    return Fail(valCurs.error());
  }
  // Looked at before the date, so a document without entries gives ErrNoRates even when its date
  // is missing or malformed.
  if (valCurs->Valutes.empty()) {
    return Fail(ErrNoRates);
  }
  auto date = detail::documentDate(valCurs->Date, requestedDate);
  if (!date) {
    return Fail(date.error());
  }
  return Daily{std::move(*valCurs), *date};
}

}  // namespace

namespace detail {

base::Result<ValCurs> readValCurs(std::string_view text) {
  auto outline = readOutline(text, dailyLayout());
  if (!outline) {
    return Fail(outline.error());
  }
  ValCurs record;
  record.XMLName = std::move(outline->rootName);
  record.Date = std::move(outline->attributes[kDate]);
  record.Name = std::move(outline->attributes[kName]);
  record.Valutes.reserve(outline->entries.size());
  // readOutline sizes the attributes and fields of an entry by the layout, so these indexes hold
  // even where elements are missing. VunitRate alone stays optional: an absent one is skipped
  // later, while an empty one is still checked.
  for (Outline::Entry& entry : outline->entries) {
    auto& f = entry.fields;
    record.Valutes.push_back(Valute{
        .ID = std::move(entry.attributes[0]),
        .NumCode = std::move(f[kNumCode]).value_or(""),
        .CharCode = std::move(f[kCharCode]).value_or(""),
        .Nominal = std::move(f[kNominal]).value_or(""),
        .Name = std::move(f[kName_]).value_or(""),
        .Value = std::move(f[kValue]).value_or(""),
        .VunitRate = std::move(f[kVunitRate]),
    });
  }
  return record;
}

base::Result<double> parseXMLValue(std::string_view text) {
  auto rate = ParseRate(text);
  if (!rate) {
    return Fail(Errorf("%w: %s", ErrInvalidRateInXML, base::TrimUnicodeSpace(text)));
  }
  return *rate;
}

}  // namespace detail

base::Result<models::RatesDocument> ReadDocument(base::Reader& reader, const models::Date& requestedDate) {
  auto daily = readDaily(reader, requestedDate);
  if (!daily) {
    return Fail(daily.error());
  }
  models::RatesDocument doc;
  doc.Date = daily->date;
  doc.Rates.reserve(daily->record.Valutes.size());
  std::set<std::string, std::less<>> ids;
  std::set<models::Currency> codes;
  // leftOut is true where the loop then skips the entry, and false where the entry is still listed
  // despite the fault.
  const auto fault = [&doc](const models::Currency& currency, base::Error why, bool leftOut) {
    doc.Faults.push_back(models::EntryFault{.Currency = currency, .Why = std::move(why), .LeftOut = leftOut});
  };
  for (std::size_t i = 0; i < daily->record.Valutes.size(); ++i) {
    const detail::Valute& v = daily->record.Valutes[i];
    auto currency = models::ParseCurrencyCode(v.CharCode);
    if (!currency) {
      fault({}, Errorf("%w: Valute %d: code %q", ErrInvalidCurrencyInXML, i + 1, v.CharCode), true);
      continue;
    }
    const std::string_view id = base::TrimUnicodeSpace(v.ID);
    if (!IsBankID(id)) {
      fault(*currency, Errorf("%w: %s: id %q", ErrInvalidCurrencyInXML, *currency, v.ID), false);
    }
    // Read first without the unit rate, so that a bad VunitRate cannot cost the entry its rate.
    // The second reading only supplies unitRate. For value 78.5 and nominal 10, a VunitRate of
    // 7.85 fits exactly; 7.86 is off by 0.01, more than the 0.005 allowed, so the entry is listed
    // without it and a fault is noted.
    auto quote = ReadQuote(currency->String(), v.Value, v.Nominal);
    if (!quote) {
      fault(*currency, quote.error(), true);
      continue;
    }
    if (v.VunitRate) {
      if (auto checked = ReadQuote(currency->String(), v.Value, v.Nominal, v.VunitRate); checked) {
        quote->unitRate = std::move(checked->unitRate);
      } else {
        fault(*currency, checked.error(), false);
      }
    }
    // Skipped entries never get here, so an unreadable one does not make a later one a duplicate.
    // When the code repeats, the id is neither checked nor recorded, which leaves one duplicate
    // fault per entry.
    if (!codes.insert(*currency).second) {
      fault(*currency, Errorf("%w: %s listed twice", ErrInvalidCurrencyInXML, *currency), false);
    } else if (!ids.emplace(id).second) {
      fault(*currency, Errorf("%w: %s: id %s listed twice", ErrInvalidCurrencyInXML, *currency, id), false);
    }
    doc.Rates.push_back(models::ListedRate{
        .ID = std::string(id),
        .NumCode = std::string(base::TrimUnicodeSpace(v.NumCode)),
        .Currency = std::move(*currency),
        .Name = std::string(base::TrimUnicodeSpace(v.Name)),
        .Nominal = quote->nominal,
        .Value = std::move(quote->value),
        .VunitRate = std::move(quote->unitRate),
    });
  }
  return doc;
}

base::Result<models::RateData> ParseXML(base::Reader& reader, const models::Date& requestedDate) {
  auto doc = ReadDocument(reader, requestedDate);
  if (!doc) {
    return Fail(doc.error());
  }
  return RatesOf(*doc);
}

// Expects values that ParseRate accepts, since its result is dereferenced unchecked; ReadDocument
// lists no others. One usable rate is enough for success, and the faults are then not reported.
base::Result<models::RateData> RatesOf(const models::RatesDocument& document) {
  const models::RatesDocument* doc = &document;
  models::RateData data;
  data.Date = doc->Date;
  for (const models::ListedRate& rate : doc->Rates) {
    if (models::ParseCurrency(rate.Currency.String())) {
      // The text read back: the same number as the published one.
      const double value = *ParseRate(rate.Value.Text('.'));
      data.AddRate(models::ExchangeRate{rate.Currency, value, rate.Nominal, data.Date});
    }
  }
  if (!data.Rates.empty()) {
    return data;
  }
  // Only faults that removed an entry can explain a missing rate. They stand in document order, so
  // the first match is the earliest.
  for (const models::EntryFault& fault : doc->Faults) {
    if (fault.LeftOut && models::ParseCurrency(fault.Currency.String())) {
      return Fail(fault.Why);
    }
  }
  return Fail(ErrNoRates);
}

base::Result<models::RatesDocument> ParseDocument(base::Reader& reader, const models::Date& requestedDate) {
  auto doc = ReadDocument(reader, requestedDate);
  if (!doc) {
    return Fail(doc.error());
  }
  // Whole is asked only once the reading has succeeded, so errors about the document itself come
  // before those about single entries.
  if (auto whole = doc->Whole(); !whole) {
    return Fail(whole.error());
  }
  return doc;
}

}  // namespace zentora::parser
