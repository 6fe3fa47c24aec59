// Fuzz target for the bank's rates document reader: any bytes must give
// either rates that keep the reader's promises or an error of one of its
// kinds, the texts it reads must be proper UTF-8, and what follows the first
// element must never change the answer. The whole-document reader must keep
// its own promises and agree with the window's reader on USD and EUR.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "base/windows1251.h"
#include "converter/money.h"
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

base::Result<models::RatesDocument> parseWhole(std::string doc) {
  base::StringReader reader(std::move(doc));
  return parser::ParseDocument(reader, kRequested);
}

// A whole document read: its promises, and what the window's reader makes of
// the same bytes.
void checkDocument(const models::RatesDocument& doc, const base::Result<models::RateData>& page) {
  require(!doc.Rates.empty(), "document returned empty");
  require(doc.Date.instant() <= kRequested.instant() && doc.Date.zone() == kRequested.zone(),
          "document date after the requested day or in another zone");
  std::set<std::string> codes;
  std::set<std::string> ids;
  for (const models::ListedRate& r : doc.Rates) {
    const std::string& code = r.Currency.String();
    require(code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= 'A' && c <= 'Z'; }),
            "code not three capital letters");
    require(codes.insert(code).second && ids.insert(r.ID).second, "code or id listed twice");
    require(!r.ID.empty(), "empty id");
    require(r.Nominal > 0 && r.Nominal <= parser::kMaxNominal, "nominal out of range");
    const mpq_class value = converter::ExactValue(r.Value);
    require(sgn(value) > 0, "value not positive");
    if (r.VunitRate) {
      const mpq_class gap = abs(converter::ExactValue(*r.VunitRate) - converter::PerUnit(r.Value, r.Nominal));
      mpz_class places;
      mpz_ui_pow_ui(places.get_mpz_t(), 10, static_cast<unsigned long>(r.VunitRate->Scale));
      require(gap * 2 * places <= 1, "VunitRate far from Value / Nominal");
    }
  }
  // Every entry read without fault, so the window's reader keeps every USD
  // and EUR of them, at the nearest float to the exact value.
  const bool windowCurrency = doc.Find(models::kUSD) != nullptr || doc.Find(models::kEUR) != nullptr ||
                              doc.Find(models::kRUB) != nullptr;
  require(page.has_value() || !windowCurrency, "window's reader refused a document read whole");
  if (!page) {
    return;
  }
  for (const auto& [currency, rate] : page->Rates) {
    const models::ListedRate* listed = doc.Find(currency);
    require(listed != nullptr && listed->Nominal == rate.Nominal &&
                converter::NearestDouble(converter::ExactValue(listed->Value)) == rate.Rate,
            "the two readers disagree on a rate");
  }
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

  if (auto whole = parseWhole(doc)) {
    checkDocument(*whole, got);
  } else {
    const base::Error& err = whole.error();
    require(base::Is(err, parser::ErrInvalidXML) || base::Is(err, parser::ErrNoRates) ||
                base::Is(err, parser::ErrInvalidRateInXML) || base::Is(err, parser::ErrInvalidRatesDate) ||
                base::Is(err, parser::ErrInvalidCurrencyInXML),
            "whole-document error of no known kind");
    require(!base::Is(err, parser::ErrNoRates) || (!got && base::Is(got.error(), parser::ErrNoRates)),
            "the readers disagree on a document without rates");
  }

  // The code page gives every byte one character, and the text that the XML
  // reader gets no longer names the code page.
  const std::string decoded = base::DecodeWindows1251(doc);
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
             wellFormedUtf8(v.Nominal) && wellFormedUtf8(v.Name) && wellFormedUtf8(v.Value) &&
             wellFormedUtf8(v.VunitRate.value_or(""));
    }
    require(utf8, "a text of the record is not UTF-8");
    auto tailed = parser::detail::readValCurs(text + kTail);
    require(tailed.has_value() && *tailed == *rec, "bytes after the first element changed the record");
  } else {
    require(base::Is(rec.error(), parser::ErrInvalidXML), "record error of another kind");
  }

  // The number readers on their own.
  const std::string_view head(doc.data(), std::min<std::size_t>(size, 64));
  if (auto rate = parser::ParseRate(head)) {
    require(std::isfinite(*rate) && *rate > 0, "parseRate gave a bad rate");
  } else {
    require(base::Is(rate.error(), parser::ErrInvalidRate), "parseRate error of another kind");
  }
  if (auto nominal = parser::ParseNominal(head)) {
    require(*nominal > 0 && *nominal <= parser::kMaxNominal, "parseNominal gave a bad nominal");
  } else {
    require(base::Is(nominal.error(), parser::ErrInvalidNominal), "parseNominal error of another kind");
  }
  return 0;
}
