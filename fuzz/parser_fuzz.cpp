// Fuzz target for the bank's rates document reader: any bytes must give
// either rates that keep the reader's promises or an error of one of its
// kinds, the texts it reads must be proper UTF-8, and what follows the first
// element must never change the answer.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "parser/xml.h"

namespace {

using namespace zentora;

const models::Date kRequested = models::Date::StartOf({2024, 11, 11}, models::Zone::kUTC);

// Markup that would be an error anywhere inside an element.
const std::string kTail("</x><!<\0&", 9);

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

base::Result<models::RateData> parse(std::string doc) {
  base::StringReader reader(std::move(doc));
  return parser::ParseXML(reader, kRequested);
}

void checkRates(const models::RateData& data) {
  require(!data.Rates.empty(), "rates returned empty");
  require(data.Date.instant() <= kRequested.instant(), "document date after the requested day");
  require(data.Date.zone() == kRequested.zone(), "document date in another zone");
  for (const auto& [currency, rate] : data.Rates) {
    require(currency.Validate().has_value(), "unsupported currency kept");
    require(rate.Currency == currency, "rate filed under another currency");
    require(std::isfinite(rate.Rate) && rate.Rate > 0, "rate not finite and positive");
    require(rate.Nominal > 0 && rate.Nominal <= parser::kMaxNominal, "nominal out of range");
    require(rate.Date == data.Date, "rate dated differently from the document");
  }
}

bool sameRates(const models::RateData& a, const models::RateData& b) {
  if (!(a.Date == b.Date) || a.Rates.size() != b.Rates.size()) {
    return false;
  }
  for (const auto& [currency, rate] : a.Rates) {
    const auto it = b.Rates.find(currency);
    if (it == b.Rates.end() || it->second.Rate != rate.Rate || it->second.Nominal != rate.Nominal) {
      return false;
    }
  }
  return true;
}

// Whether `text` is well-formed UTF-8; also counts its code points.
bool wellFormedUtf8(std::string_view text, std::size_t* count = nullptr) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    const base::Utf8Char d = base::DecodeUtf8(text, i);
    if (d.size == 0) {
      return false;
    }
    i += d.size;
  }
  if (count != nullptr) {
    *count = n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);

  auto got = parse(doc);
  if (got) {
    checkRates(*got);
    if (size + kTail.size() <= parser::kMaxXMLSize) {
      auto tailed = parse(doc + kTail);
      require(tailed.has_value() && sameRates(*got, *tailed),
              "bytes after the first element changed the answer");
    }
  } else {
    const base::Error& err = got.error();
    require(!err.Message().empty(), "empty error message");
    require(base::Is(err, parser::ErrInvalidXML) || base::Is(err, parser::ErrNoRates) ||
                base::Is(err, parser::ErrInvalidRateInXML) || base::Is(err, parser::ErrInvalidRatesDate),
            "error of no known kind");
  }

  // The code page gives every byte one character, and the text that the XML
  // reader gets no longer names the code page.
  const std::string decoded = parser::detail::decodeWindows1251(doc);
  std::size_t characters = 0;
  require(wellFormedUtf8(decoded, &characters) && characters == size, "decoding lost or made characters");
  const std::string renamed = parser::detail::replaceCharset(decoded);
  require(!parser::detail::containsCharset(renamed), "code page named after the replacement");

  // The record: proper UTF-8 throughout, and blind to what follows the element.
  const std::string& text = parser::detail::containsCharset(doc) ? renamed : doc;
  if (auto rec = parser::detail::readValCurs(text)) {
    bool utf8 = wellFormedUtf8(rec->XMLName) && wellFormedUtf8(rec->Date) && wellFormedUtf8(rec->Name);
    for (const parser::detail::Valute& v : rec->Valutes) {
      utf8 = utf8 && wellFormedUtf8(v.ID) && wellFormedUtf8(v.NumCode) && wellFormedUtf8(v.CharCode) &&
             wellFormedUtf8(v.Nominal) && wellFormedUtf8(v.Name) && wellFormedUtf8(v.Value);
    }
    require(utf8, "a text of the record is not UTF-8");
    auto tailed = parser::detail::readValCurs(text + kTail);
    require(tailed.has_value() && *tailed == *rec, "bytes after the first element changed the record");
  } else {
    require(base::Is(rec.error(), parser::ErrInvalidXML), "record error of another kind");
  }

  // The number readers on their own.
  const std::string_view head(doc.data(), std::min<std::size_t>(size, 64));
  if (auto rate = parser::detail::parseRate(head)) {
    require(std::isfinite(*rate) && *rate > 0, "parseRate gave a bad rate");
  } else {
    require(base::Is(rate.error(), parser::ErrInvalidRate), "parseRate error of another kind");
  }
  if (auto nominal = parser::detail::parseNominal(head)) {
    require(*nominal > 0 && *nominal <= parser::kMaxNominal, "parseNominal gave a bad nominal");
  } else {
    require(base::Is(nominal.error(), parser::ErrInvalidNominal), "parseNominal error of another kind");
  }
  return 0;
}
