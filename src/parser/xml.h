// The bank's daily rates document: reads it from a byte stream (at most 4 MiB,
// windows-1251 or UTF-8), checks its date against the date that was asked for
// and keeps the rates of the supported currencies. Stateless: any number of
// calls may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "models/currency.h"
#include "models/date.h"

namespace zentora::parser {

inline constexpr base::Kind ErrInvalidXML{"invalid XML structure"};
inline constexpr base::Kind ErrNoRates{"no exchange rates found in XML"};
inline constexpr base::Kind ErrInvalidRateInXML{"invalid rate format in XML"};
inline constexpr base::Kind ErrXMLTooLarge{"XML response exceeds size limit"};
inline constexpr base::Kind ErrInvalidRatesDate{"invalid rates date in XML"};
inline constexpr base::Kind ErrInvalidRate{"invalid rate format"};
inline constexpr base::Kind ErrInvalidNominal{"invalid nominal format"};

// The largest document accepted, in bytes; one byte more is read to tell.
inline constexpr std::size_t kMaxXMLSize = 4 * 1024 * 1024;

// Reads the whole document from `reader` (without closing it) and returns the
// rates of USD, EUR and RUB that it holds, dated with the document's own date
// in the zone of `requestedDate`. A document dated after the requested day is
// refused; an earlier one is accepted (the bank answers a day without rates
// with its latest earlier document).
base::Result<models::RateData> ParseXML(base::Reader& reader, const models::Date& requestedDate);

namespace detail {

// Whether "windows-1251" occurs in `bytes`, in any letter case.
bool containsCharset(std::string_view bytes);
// `bytes` read as windows-1251, in UTF-8. The byte 0x98, which the code page
// leaves undefined, becomes U+FFFD.
std::string decodeWindows1251(std::string_view bytes);
// Replaces every "windows-1251", in any letter case, by "UTF-8".
void replaceCharset(std::string& text);

// Element and attribute texts of the document, exactly as it gives them
// (entities resolved, nothing trimmed). They view storage held by the
// ValCursDocument they come from.
struct Valute {
  std::string_view ID;
  std::string_view NumCode;
  std::string_view CharCode;
  std::string_view Nominal;
  std::string_view Name;
  std::string_view Value;
};

struct ValCurs {
  std::string_view XMLName;
  std::string_view Date;
  std::string_view Name;
  std::vector<Valute> Valutes;
};

// The first element of an XML text read into a ValCurs. What precedes that
// element is skipped (only a declared encoding other than UTF-8 is refused);
// what follows its end tag is not looked at.
class ValCursDocument {
 public:
  // `text` is consumed; the record's views point into storage owned here.
  // The text is parsed in place, so `again` must give the same text anew: it
  // is called when the parse fails after the first element may have ended.
  static base::Result<std::unique_ptr<ValCursDocument>> Read(std::string text,
                                                             const std::function<std::string()>& again);
  // For tests: keeps a copy of `text` to parse again.
  static base::Result<std::unique_ptr<ValCursDocument>> Read(std::string_view text);

  const ValCurs& Record() const { return record_; }

  ValCursDocument(const ValCursDocument&) = delete;
  ValCursDocument& operator=(const ValCursDocument&) = delete;
  ~ValCursDocument();

 private:
  struct Tree;
  ValCursDocument();

  std::unique_ptr<Tree> tree_;
  std::deque<std::string> joined_;  // texts the document splits into pieces
  ValCurs record_;
};

// The end (one past the '>') of the element whose start tag begins at
// text[start], found by following tags, comments, CDATA sections and processing
// instructions; npos when the text ends first. Meant for well-formed text.
std::size_t findElementEnd(std::string_view text, std::size_t start);

// A positive finite rate: white space around is removed, a decimal comma is
// read as a point.
base::Result<double> parseRate(std::string_view text);
// A positive nominal: white space around and blanks inside are removed.
base::Result<std::int64_t> parseNominal(std::string_view text);
// The rate of a Value element; failures are of kind ErrInvalidRateInXML.
base::Result<double> parseXMLValue(std::string_view text);

// Whether ParseCurrency may accept `code`; false only when it certainly fails.
bool mayBeSupportedCurrency(std::string_view code);

}  // namespace detail
}  // namespace zentora::parser
