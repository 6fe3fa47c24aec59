// The bank's daily rates document: read once from a byte stream (at most 4
// MiB, windows-1251 or UTF-8), its date checked against the date that was
// asked for, every currency it lists kept exactly as published (ReadDocument).
// ParseXML and ParseDocument are views of that one reading: the rates of the
// dollar and the euro, or the whole document. Stateless: any number of calls
// may run at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "models/bank_rates.h"
#include "models/currency.h"
#include "models/date.h"
#include "parser/numbers.h"
#include "parser/windows1251.h"

namespace zentora::parser {

inline constexpr base::Kind ErrInvalidXML{"invalid XML structure"};
inline constexpr base::Kind ErrNoRates{"no exchange rates found in XML"};
inline constexpr base::Kind ErrInvalidRateInXML{"invalid rate format in XML"};
inline constexpr base::Kind ErrXMLTooLarge{"XML response exceeds size limit"};
inline constexpr base::Kind ErrInvalidRatesDate{"invalid rates date in XML"};
inline constexpr base::Kind ErrInvalidCurrencyInXML{"invalid currency entry in XML"};

// The largest document accepted, in bytes; one byte more is read to tell.
inline constexpr std::size_t kMaxXMLSize = 4 * 1024 * 1024;

// Reads the whole document from `reader` (without closing it): the date
// (a document dated after the requested day is refused; an earlier one is
// accepted, as the bank answers a day without rates with its latest earlier
// document) and every entry whose code and quote can be read, in the
// document's order. A broken entry does not refuse the document: it is noted
// in Faults, left out when its code, value or nominal cannot be read, kept
// when only its id, its VunitRate (then dropped) or its being listed twice is
// wrong. Refused: what is not the bank's document at all (ErrXMLTooLarge,
// ErrInvalidXML, ErrInvalidRatesDate, ErrNoRates for a document without any
// entry).
base::Result<models::RatesDocument> ReadDocument(base::Reader& reader, const models::Date& requestedDate);

// The rates of USD, EUR and RUB in the document ReadDocument reads, dated
// with its date in the zone of `requestedDate`; a currency listed more than
// once has the rate of its last readable entry. Without any of them: the
// error of the first of them that could not be read, else ErrNoRates.
base::Result<models::RateData> ParseXML(base::Reader& reader, const models::Date& requestedDate);
// The same rates of a document already read.
base::Result<models::RateData> RatesOf(const models::RatesDocument& document);

// The same document, refused unless whole: a code that is not three Latin
// letters or an id that is not letters and digits (ErrInvalidCurrencyInXML),
// a value or nominal that cannot be read (ErrInvalidRateInXML), a VunitRate
// that is no rate or lies more than half a unit of its last place from
// Value / Nominal (ErrInvalidRateInXML), a code or an id listed twice
// (ErrInvalidCurrencyInXML); the first broken entry is the error. A table
// with a currency silently missing would mislead.
base::Result<models::RatesDocument> ParseDocument(base::Reader& reader, const models::Date& requestedDate);

namespace detail {

// The document's texts exactly as it gives them: references resolved, nothing
// trimmed. A missing element or attribute gives an empty text; where a field
// element occurs more than once in a Valute, the last one counts.
struct Valute {
  std::string ID;
  std::string NumCode;
  std::string CharCode;
  std::string Nominal;
  std::string Name;
  std::string Value;
  std::optional<std::string> VunitRate;  // absent where the entry has none

  bool operator==(const Valute&) const = default;
};

struct ValCurs {
  std::string XMLName;
  std::string Date;
  std::string Name;
  std::vector<Valute> Valutes;  // direct children of the root, in document order

  bool operator==(const ValCurs&) const = default;
};

// The first element of the UTF-8 `text`, which must be a well-formed ValCurs.
// Before it, a declaration naming an encoding other than UTF-8 is refused;
// comments, processing instructions, a document type declaration (never read,
// so no entity of its own is defined) and stray text are passed over. What
// follows the element's end tag is not looked at.
base::Result<ValCurs> readValCurs(std::string_view text);

// The rate of a Value element; failures are of kind ErrInvalidRateInXML.
base::Result<double> parseXMLValue(std::string_view text);

}  // namespace detail
}  // namespace zentora::parser
