// What the bank's two rate documents share on the way in: the bytes read
// within the size limit and decoded from windows-1251, one strict XML pass
// (expat) that keeps a root, the attributes of its entry children and the
// texts of their fields, the document's day against the day asked for, and
// the reading of one quoted rate. The daily and the dynamic reader differ
// only in names and in what they check after this. Stateless functions: any
// number of calls may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "models/date.h"
#include "models/decimal.h"

namespace zentora::parser::detail {

// The names a document is read by (case-sensitive).
struct Layout {
  std::string_view root;  // the first element must have this name
  std::vector<std::string_view> rootAttributes;
  std::string_view entry;  // direct children of the root with this name are entries
  std::vector<std::string_view> entryAttributes;
  std::vector<std::string_view> fields;  // direct children of an entry
};

// Texts exactly as the document gives them: references resolved, nothing
// trimmed; attributes in the order of the layout, empty where missing.
struct Outline {
  std::string rootName;
  std::vector<std::string> attributes;
  struct Entry {
    std::vector<std::string> attributes;
    // Absent where the entry has no such element; where it has several, the
    // last one counts; only the field's own text, not that of elements in it.
    std::vector<std::optional<std::string>> fields;
  };
  std::vector<Entry> entries;  // in document order
};

// The first element of the UTF-8 `text`, which must be well-formed and named
// as the layout says. Before it, a declaration naming an encoding other than
// UTF-8 is refused; comments, processing instructions, a document type
// declaration (never read, so no entity of its own is defined) and stray
// text are passed over. What follows the element's end tag is not looked at.
// Failures are of kind ErrInvalidXML.
base::Result<Outline> readOutline(std::string_view text, const Layout& layout);

// The whole stream (not closed) within kMaxXMLSize as UTF-8 text: decoded
// from windows-1251 when the bytes name that code page anywhere, the name then
// replaced so that the declaration states what the text has become.
base::Result<std::string> readDocumentText(base::Reader& reader);

// The day written DD.MM.YYYY in `text`, at its start in `zone`
// (ErrInvalidRatesDate quoting the text).
base::Result<models::Date> documentDay(std::string_view text, models::Zone zone);

// The document's own date for a request: the day of `text` in the zone of
// `requested`, refused when it is later than the requested day.
base::Result<models::Date> documentDate(std::string_view text, const models::Date& requested);

}  // namespace zentora::parser::detail

namespace zentora::parser {

// Whether `id` can be a bank's id of a currency ("R01235", "R01020A"): ASCII
// letters and digits, at least one. Only such an id goes into an address.
bool IsBankID(std::string_view id);

// One quoted rate: a value for a nominal and, optionally, the value of one
// unit stated beside it.
struct Quote {
  double rate = 0;  // the value as a float, as the page's rates are
  models::Decimal value;
  std::int64_t nominal = 1;
  std::optional<models::Decimal> unitRate;
};

// Reads the texts of a quote labelled `label` (a currency code, a record's
// date). The value is looked at first: "%s: %w" with the label and
// parseXMLValue's error; then the nominal: "%w: %s: %w" with
// ErrInvalidRateInXML, the label and parseNominal's error. A unit rate, when
// `unitRate` is given, must be a rate and lie within half a unit of its own
// last place from value / nominal (ErrInvalidRateInXML).
base::Result<Quote> ReadQuote(std::string_view label, std::string_view value, std::string_view nominal,
                              const std::optional<std::string>& unitRate = std::nullopt);

}  // namespace zentora::parser
