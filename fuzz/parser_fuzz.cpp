// Fuzz target for the bank's rates document reader: any bytes must give
// either rates that keep the reader's promises or an error of one of its
// kinds, and what follows the first element must never change the answer.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parser/xml.h"

namespace {

using namespace zentora;

const models::Date kRequested = models::Date::StartOf({2024, 11, 11}, models::Zone::kUTC);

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
    require(rate.Nominal > 0, "nominal not positive");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);

  auto got = parse(doc);
  if (got) {
    checkRates(*got);
    // The first element has ended, so whatever follows it must not count.
    if (size + 8 <= parser::kMaxXMLSize) {
      auto tailed = parse(doc + std::string("</x><!<\0&", 9));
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

  // Reading the bytes as they came and decoding the texts looked at gives the
  // record that decoding the whole document first would give.
  if (parser::detail::containsCharset(doc)) {
    const std::string decoded = parser::detail::decodeReplacingCharset(doc);
    auto lazy = parser::detail::ValCursDocument::Read(
        doc, [&doc] { return doc; }, true);
    auto eager = parser::detail::ValCursDocument::Read(
        decoded, [&decoded] { return decoded; }, false);
    require(lazy.has_value() == eager.has_value(), "decoding first changed whether the document reads");
    if (lazy) {
      const auto& a = (*lazy)->Record();
      const auto& b = (*eager)->Record();
      require(a.XMLName == b.XMLName && a.Date == b.Date && a.Name == b.Name, "root texts differ");
      auto ia = a.Valutes.begin();
      auto ib = b.Valutes.begin();
      for (; ia != a.Valutes.end() && ib != b.Valutes.end(); ++ia, ++ib) {
        const parser::detail::Valute va = *ia;
        const parser::detail::Valute vb = *ib;
        require(va.ID() == vb.ID() && va.NumCode() == vb.NumCode() && va.CharCode() == vb.CharCode() &&
                    va.Nominal() == vb.Nominal() && va.Name() == vb.Name() && va.Value() == vb.Value(),
                "Valute texts differ");
      }
      require(ia == a.Valutes.end() && ib == b.Valutes.end(), "Valute counts differ");
    }
  }

  // Decoding and renaming the code page in one pass or in two is the same.
  if (size <= 65536) {
    std::string twoSteps = parser::detail::decodeWindows1251(doc);
    parser::detail::replaceCharset(twoSteps);
    require(parser::detail::decodeReplacingCharset(doc) == twoSteps, "one-pass decoding differs");
  }

  // The number readers on their own.
  const std::string_view text(doc.data(), std::min<std::size_t>(size, 64));
  if (auto rate = parser::detail::parseRate(text)) {
    require(std::isfinite(*rate) && *rate > 0, "parseRate gave a bad rate");
  } else {
    require(base::Is(rate.error(), parser::ErrInvalidRate), "parseRate error of another kind");
  }
  if (auto nominal = parser::detail::parseNominal(text)) {
    require(*nominal > 0, "parseNominal gave a bad nominal");
  } else {
    require(base::Is(nominal.error(), parser::ErrInvalidNominal), "parseNominal error of another kind");
  }
  if (parser::detail::mayBeSupportedCurrency(text) == false) {
    require(!models::ParseCurrency(text).has_value(), "currency filter refused a supported code");
  }
  const std::size_t end = parser::detail::findElementEnd(doc, 0);
  require(end == std::string::npos || end <= size, "element end beyond the text");
  return 0;
}
