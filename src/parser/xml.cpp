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
enum EntryField : std::uint8_t { kNumCode, kCharCode, kNominal, kName_, kValue, kVunitRate };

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
  auto rate = parseRate(text);
  if (!rate) {
    return Fail(Errorf("%w: %s", ErrInvalidRateInXML, base::TrimUnicodeSpace(text)));
  }
  return *rate;
}

}  // namespace detail

base::Result<models::RateData> ParseXML(base::Reader& reader, const models::Date& requestedDate) {
  auto daily = readDaily(reader, requestedDate);
  if (!daily) {
    return Fail(daily.error());
  }
  models::RateData data;
  data.Date = daily->date;
  std::optional<base::Error> firstError;
  for (const detail::Valute& v : daily->record.Valutes) {
    auto currency = models::ParseCurrency(v.CharCode);
    if (!currency) {
      continue;
    }
    auto quote = detail::readQuote(currency->String(), v.Value, v.Nominal);
    if (quote) {
      data.AddRate(models::ExchangeRate{*currency, quote->rate, quote->nominal, data.Date});
    } else if (!firstError) {
      firstError = quote.error();
    }
  }
  if (!data.Rates.empty()) {
    return data;
  }
  if (firstError) {
    return Fail(*firstError);
  }
  return Fail(ErrNoRates);
}

base::Result<models::RatesDocument> ParseDocument(base::Reader& reader, const models::Date& requestedDate) {
  auto daily = readDaily(reader, requestedDate);
  if (!daily) {
    return Fail(daily.error());
  }
  models::RatesDocument doc;
  doc.Date = daily->date;
  doc.Rates.reserve(daily->record.Valutes.size());
  std::set<std::string, std::less<>> ids;
  std::set<models::Currency> codes;
  for (std::size_t i = 0; i < daily->record.Valutes.size(); ++i) {
    const detail::Valute& v = daily->record.Valutes[i];
    auto currency = models::ParseCurrencyCode(v.CharCode);
    if (!currency) {
      return Fail(Errorf("%w: Valute %d: code %q", ErrInvalidCurrencyInXML, i + 1, v.CharCode));
    }
    const std::string_view id = base::TrimUnicodeSpace(v.ID);
    if (!detail::isBankID(id)) {
      return Fail(Errorf("%w: %s: id %q", ErrInvalidCurrencyInXML, *currency, v.ID));
    }
    auto quote = detail::readQuote(currency->String(), v.Value, v.Nominal, v.VunitRate);
    if (!quote) {
      return Fail(quote.error());
    }
    if (!codes.insert(*currency).second) {
      return Fail(Errorf("%w: %s listed twice", ErrInvalidCurrencyInXML, *currency));
    }
    if (!ids.emplace(id).second) {
      return Fail(Errorf("%w: %s: id %s listed twice", ErrInvalidCurrencyInXML, *currency, id));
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

}  // namespace zentora::parser
