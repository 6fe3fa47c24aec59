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

#include "base/error.h"
#include "base/io.h"
#include "models/currency.h"
#include "models/date.h"

namespace pugi {
struct xml_node_struct;
}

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
// decodeWindows1251 and then replaceCharset in one pass: the name is ASCII,
// and the code page turns every byte above 0x7F into a character above
// U+007F, so the name sits in the decoded text exactly where it sat in the
// bytes.
std::string decodeReplacingCharset(std::string_view bytes);

class ValCursDocument;

// Texts of the document are exactly as it gives them (entities resolved,
// nothing trimmed) and view storage held by the ValCursDocument they come from.

// One Valute element. Its texts are looked up when asked for: a document may
// hold thousands of currencies of which two or three are wanted. Where a field
// element occurs more than once, the last one counts.
class Valute {
 public:
  std::string_view ID() const;
  std::string_view NumCode() const { return field("NumCode"); }
  std::string_view CharCode() const { return field("CharCode"); }
  std::string_view Nominal() const { return field("Nominal"); }
  std::string_view Name() const { return field("Name"); }
  std::string_view Value() const { return field("Value"); }

 private:
  friend class ValuteList;
  Valute(const ValCursDocument* doc, pugi::xml_node_struct* node) : doc_(doc), node_(node) {}
  std::string_view field(const char* name) const;

  const ValCursDocument* doc_;
  pugi::xml_node_struct* node_;
};

// The Valute children of the root, in document order.
class ValuteList {
 public:
  class iterator {
   public:
    using value_type = Valute;
    using difference_type = std::ptrdiff_t;
    Valute operator*() const { return Valute(doc_, node_); }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return node_ == other.node_; }

   private:
    friend class ValuteList;
    iterator(const ValCursDocument* doc, pugi::xml_node_struct* node) : doc_(doc), node_(node) {}
    const ValCursDocument* doc_;
    pugi::xml_node_struct* node_;
  };

  iterator begin() const { return iterator(doc_, first_); }
  iterator end() const { return iterator(doc_, nullptr); }
  bool empty() const { return first_ == nullptr; }
  std::size_t size() const;

 private:
  friend class ValCursDocument;
  const ValCursDocument* doc_ = nullptr;
  pugi::xml_node_struct* first_ = nullptr;
};

struct ValCurs {
  std::string_view XMLName;
  std::string_view Date;
  std::string_view Name;
  ValuteList Valutes;
};

// The first element of an XML text read into a ValCurs. What precedes that
// element is skipped (only a declared encoding other than UTF-8 is refused);
// what follows its end tag is not looked at. Used by one thread at a time.
//
// The text may be windows-1251 still: its markup is ASCII, and the code page
// turns no byte into an ASCII character, so the document's structure is the
// same before and after decoding. The texts the record gives are decoded, the
// code page's name in them replaced by "UTF-8" (as decodeReplacingCharset
// does), and references resolved, all when they are looked at.
class ValCursDocument {
 public:
  // `text` is consumed; the record's views point into storage owned here.
  // The text is parsed in place, so `again` must give the same text anew: it
  // is called when the parse fails after the first element may have ended.
  static base::Result<std::unique_ptr<ValCursDocument>> Read(std::string text,
                                                             const std::function<std::string()>& again,
                                                             bool windows1251);
  // For tests: keeps a copy of `text` to parse again; windows-1251 when the
  // text names it.
  static base::Result<std::unique_ptr<ValCursDocument>> Read(std::string_view text);

  const ValCurs& Record() const { return record_; }

  ValCursDocument(const ValCursDocument&) = delete;
  ValCursDocument& operator=(const ValCursDocument&) = delete;
  ~ValCursDocument();

 private:
  friend class Valute;
  struct Tree;
  ValCursDocument();

  // `raw` as the record gives it; `resolve` is false for names and CDATA.
  std::string_view presented(std::string_view raw, bool resolve) const;

  std::unique_ptr<Tree> tree_;
  bool windows1251_ = false;
  mutable std::deque<std::string> texts_;  // texts that differ from the parsed ones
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
