#include "parser/xml.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "base/ascii.h"
#include "base/utf8.h"

namespace zentora::parser {
namespace {

using base::Errorf;
using base::Fail;

constexpr auto npos = std::string_view::npos;

// ---- windows-1251 -------------------------------------------------------

// Code points of the bytes 0x80..0xFF; 0x98 has none in the code page.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

constexpr std::string_view kCharset = "windows-1251";

// ---- the XML text ---------------------------------------------------------

base::Error readerError(std::string_view message) {
  return Errorf("%w: %w", ErrInvalidXML, base::Error::Plain(std::string(message)));
}

// Just past the first `end` at or after `from`; npos when there is none.
std::size_t past(std::string_view text, std::size_t from, std::string_view end) {
  const std::size_t at = text.find(end, from);
  return at == npos ? npos : at + end.size();
}

// Just past the comment, processing instruction or markup declaration (a
// document type, in practice) that starts at text[pos]; npos when it is not
// closed. A declaration's literals and the declarations nested in it may hold
// a '>' of their own.
std::size_t markupEnd(std::string_view text, std::size_t pos) {
  int open = 0;  // declarations begun and not yet closed
  while (pos < text.size()) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<!--")) {
      pos = past(text, pos + 4, "-->");
    } else if (rest.starts_with("<?")) {
      pos = past(text, pos + 2, "?>");
    } else if (rest.starts_with("<!")) {
      ++open;
      pos += 2;
    } else if (rest[0] == '"' || rest[0] == '\'') {
      pos = past(text, pos + 1, rest.substr(0, 1));
    } else {
      open -= rest[0] == '>' ? 1 : 0;
      ++pos;
    }
    if (open == 0) {
      return pos;
    }
  }
  return npos;
}

struct Prolog {
  std::string_view declaration;  // "<?xml ... ?>", or empty
  std::size_t root = 0;          // where the first element starts
};

// The bank's documents have been seen with a blank line before the
// declaration, which a conforming parser refuses; so what precedes the first
// element is looked through here, and the parser gets only the declaration.
base::Result<Prolog> scanProlog(std::string_view text) {
  Prolog prolog;
  for (std::size_t pos = text.find('<'); pos != npos; pos = text.find('<', pos)) {
    const std::string_view rest = text.substr(pos);
    if (!rest.starts_with("<!") && !rest.starts_with("<?")) {
      prolog.root = pos;
      return prolog;
    }
    const std::size_t end = markupEnd(text, pos);
    if (end == npos) {
      return Fail(readerError("unclosed markup before the first element"));
    }
    if (rest.starts_with("<?xml") && std::string_view(" \t\r\n?").find(rest[5]) != npos) {
      if (!prolog.declaration.empty()) {
        return Fail(readerError("a second XML declaration"));
      }
      prolog.declaration = text.substr(pos, end - pos);
    }
    pos = end;
  }
  return Fail(readerError("no element found"));
}

// What the parser's handlers build and decide.
struct Reading {
  XML_Parser parser = nullptr;
  detail::ValCurs record;
  int depth = 0;
  bool inValute = false;         // within a Valute child of the root
  std::string* field = nullptr;  // the Valute field being read, if any
  bool ended = false;            // the root's end tag has been read
  std::optional<base::Error> refused;

  void refuse(base::Error err) {
    refused = std::move(err);
    XML_StopParser(parser, XML_FALSE);
  }
};

Reading& readingOf(void* data) {
  return *static_cast<Reading*>(data);
}

// The value of attribute `name` in expat's name, value, ..., null list.
std::string attribute(const XML_Char** attrs, std::string_view name) {
  for (; *attrs != nullptr; attrs += 2) {
    if (name == attrs[0]) {
      return attrs[1];
    }
  }
  return {};
}

std::string* fieldNamed(detail::Valute& v, std::string_view name) {
  for (auto [fieldName, field] :
       {std::pair{"NumCode", &v.NumCode}, std::pair{"CharCode", &v.CharCode},
        std::pair{"Nominal", &v.Nominal}, std::pair{"Name", &v.Name}, std::pair{"Value", &v.Value}}) {
    if (name == fieldName) {
      return field;
    }
  }
  return nullptr;
}

void XMLCALL onDeclaration(void* data, const XML_Char* /*version*/, const XML_Char* encoding,
                           int /*standalone*/) {
  if (encoding != nullptr && base::AsciiLower(encoding) != "utf-8") {
    readingOf(data).refuse(readerError(base::Format("encoding %q declared, only UTF-8 is read", encoding)));
  }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  Reading& r = readingOf(data);
  if (r.ended) {
    return;  // a stopped parser may still report what it had read
  }
  const std::string_view tag = name;
  ++r.depth;
  if (r.depth == 1) {
    if (tag != "ValCurs") {
      r.refuse(readerError(base::Format("expected element <ValCurs>, found <%s>", tag)));
      return;
    }
    r.record.XMLName = tag;
    r.record.Date = attribute(attrs, "Date");
    r.record.Name = attribute(attrs, "name");
  } else if (r.depth == 2) {
    r.inValute = tag == "Valute";
    if (r.inValute) {
      r.record.Valutes.emplace_back().ID = attribute(attrs, "ID");
    }
  } else if (r.depth == 3 && r.inValute) {
    r.field = fieldNamed(r.record.Valutes.back(), tag);
    if (r.field != nullptr) {
      r.field->clear();  // the last element of a name counts
    }
  }
}

void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
  Reading& r = readingOf(data);
  if (r.depth == 3) {
    r.field = nullptr;
  }
  if (--r.depth == 0) {
    r.ended = true;
    XML_StopParser(r.parser, XML_FALSE);  // what follows is not ours to judge
  }
}

// Only a field's own text counts, not that of elements nested in it.
void XMLCALL onText(void* data, const XML_Char* text, int size) {
  Reading& r = readingOf(data);
  if (r.depth == 3 && r.field != nullptr) {
    r.field->append(text, static_cast<std::size_t>(size));
  }
}

// ---- numbers and dates ----------------------------------------------------

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, isDigit);
}

// Whether digits with an optional point and exponent (the form parseFloat
// lets through) that a double cannot hold stand for a value too large rather
// than too small to tell from zero: the power of ten of the first significant
// digit decides.
bool tooLarge(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  std::int64_t exponent = 0;
  if (e != npos) {
    std::string_view digits = number.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) {
      digits.remove_prefix(1);
    }
    if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc()) {
      exponent = std::int64_t{1} << 40;  // far beyond a double's range either way
    }
    exponent = negative ? -exponent : exponent;
  }
  const auto point = static_cast<std::int64_t>(std::min(mantissa.find('.'), mantissa.size()));
  const auto first = static_cast<std::int64_t>(mantissa.find_first_of("123456789"));
  return (first < point ? point - first - 1 : point - first) + exponent >= 0;
}

// Optional sign, digits with at most one decimal point, optional exponent; or
// the words inf, infinity and nan in any letter case. Nothing when the text is
// no such number or lies beyond a double's range; a value too small to tell
// from zero is zero.
std::optional<double> parseFloat(std::string_view text) {
  const double sign = text.starts_with('-') ? -1.0 : 1.0;
  if (text.starts_with('-') || text.starts_with('+')) {
    text.remove_prefix(1);
  }
  const std::string lower = base::AsciiLower(text);
  if (lower == "inf" || lower == "infinity") {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // from_chars reads more forms than these (nan(...), a leading minus), so
  // the form is checked first.
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::string_view before = mantissa.substr(0, point);
  const std::string_view after = point == npos ? std::string_view() : mantissa.substr(point + 1);
  std::string_view exponent = e == npos ? std::string_view("0") : text.substr(e + 1);
  if (exponent.starts_with('-') || exponent.starts_with('+')) {
    exponent.remove_prefix(1);
  }
  if ((before.empty() && after.empty()) || !(before.empty() || allDigits(before)) ||
      !(after.empty() || allDigits(after)) || !allDigits(exponent)) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (tooLarge(text)) {
      return std::nullopt;
    }
    value = 0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

// Midnight of the DD.MM.YYYY day in `zone`.
std::optional<models::Date> parseDocumentDate(std::string_view text, models::Zone zone) {
  if (text.size() != 10 || text[2] != '.' || text[5] != '.' || !allDigits(text.substr(0, 2)) ||
      !allDigits(text.substr(3, 2)) || !allDigits(text.substr(6, 4))) {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t size) {
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + size, value);
    return value;
  };
  const models::CivilDay day{number(6, 4), number(3, 2), number(0, 2)};
  if (!day.IsValid()) {
    return std::nullopt;
  }
  return models::Date::StartOf(day, zone);
}

}  // namespace

namespace detail {

bool containsCharset(std::string_view bytes) {
  const std::string lower = base::AsciiLower(bytes);
  return lower.find(kCharset) != npos || lower.find("window\u017F-1251") != npos;
}

std::string decodeWindows1251(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      base::AppendUtf8(kHighHalf[b - 0x80], out);
    }
  }
  return out;
}

// The code page has no long s, so in a decoded text only ASCII spellings occur.
std::string replaceCharset(std::string_view text) {
  const std::string lower = base::AsciiLower(text);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = lower.find(kCharset); at != npos; at = lower.find(kCharset, done)) {
    out.append(text.substr(done, at - done));
    out += "UTF-8";
    done = at + kCharset.size();
  }
  out.append(text.substr(done));
  return out;
}

base::Result<ValCurs> readValCurs(std::string_view text) {
  auto prolog = scanProlog(text);
  if (!prolog) {
    return Fail(prolog.error());
  }
  // Told the encoding, the parser does not switch to a declared one;
  // onDeclaration refuses every other.
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                            &XML_ParserFree);
  if (parser == nullptr) {
    return Fail(readerError("out of memory"));
  }
  Reading r;
  r.parser = parser.get();
  XML_SetUserData(parser.get(), &r);
  XML_SetXmlDeclHandler(parser.get(), onDeclaration);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);

  const std::string_view declaration = prolog->declaration;
  const std::string_view element = text.substr(prolog->root);
  // Both sizes fit an int: the text is at most the decoded size limit.
  if (XML_Parse(parser.get(), declaration.data(), static_cast<int>(declaration.size()), XML_FALSE) ==
      XML_STATUS_OK) {
    XML_Parse(parser.get(), element.data(), static_cast<int>(element.size()), XML_TRUE);
  }
  if (r.refused) {
    return Fail(*r.refused);
  }
  if (r.ended) {
    return std::move(r.record);
  }
  // The parser counts what it was given; the message counts in the text.
  const auto at = static_cast<std::size_t>(std::max<XML_Index>(XML_GetCurrentByteIndex(parser.get()), 0));
  const std::size_t offset = at < declaration.size()
                                 ? static_cast<std::size_t>(declaration.data() - text.data()) + at
                                 : prolog->root + (at - declaration.size());
  return Fail(
      readerError(base::Format("%s at byte %d", XML_ErrorString(XML_GetErrorCode(parser.get())), offset)));
}

base::Result<double> parseRate(std::string_view text) {
  const std::string_view trimmed = base::TrimUnicodeSpace(text);
  if (trimmed.empty()) {
    return Fail(ErrInvalidRate);
  }
  std::string dotted(trimmed);
  std::ranges::replace(dotted, ',', '.');
  const std::optional<double> value = parseFloat(dotted);
  if (!value) {
    return Fail(Errorf("%w: %s", ErrInvalidRate, dotted));
  }
  if (!std::isfinite(*value) || *value <= 0) {
    return Fail(Errorf("%w: rate must be a finite positive number", ErrInvalidRate));
  }
  return *value;
}

base::Result<std::int64_t> parseNominal(std::string_view text) {
  const std::string_view trimmed = base::TrimUnicodeSpace(text);
  if (trimmed.empty()) {
    return Fail(ErrInvalidNominal);
  }
  std::string compact(trimmed);
  std::erase(compact, ' ');
  // One sign at most; from_chars reads a minus itself but no plus.
  std::string_view number = compact;
  const bool plus = number.starts_with('+');
  if (plus) {
    number.remove_prefix(1);
  }
  std::int64_t value = 0;
  const std::string_view digits = !plus && number.starts_with('-') ? number.substr(1) : number;
  if (!allDigits(digits) ||
      std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) {
    return Fail(Errorf("%w: %s", ErrInvalidNominal, compact));
  }
  if (value <= 0) {
    return Fail(Errorf("%w: nominal must be positive", ErrInvalidNominal));
  }
  if (value > kMaxNominal) {
    return Fail(Errorf("%w: nominal must be at most %d", ErrInvalidNominal, kMaxNominal));
  }
  return value;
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
  auto raw = base::ReadAtMost(reader, kMaxXMLSize + 1);
  if (!raw) {
    return Fail(Errorf("failed to read XML: %w", raw.error()));
  }
  if (raw->size() > kMaxXMLSize) {
    return Fail(Errorf("%w: received %d bytes (limit %d)", ErrXMLTooLarge, raw->size(), kMaxXMLSize));
  }
  // The bank writes windows-1251 and says so in the declaration, which must
  // then name what the text has become.
  std::string text = std::move(*raw);
  if (detail::containsCharset(text)) {
    text = detail::replaceCharset(detail::decodeWindows1251(text));
  }

  auto valCurs = detail::readValCurs(text);
  if (!valCurs) {
    return Fail(valCurs.error());
  }
  if (valCurs->Valutes.empty()) {
    return Fail(ErrNoRates);
  }
  const std::optional<models::Date> date = parseDocumentDate(valCurs->Date, requestedDate.zone());
  if (!date) {
    return Fail(Errorf("%w: date %q", ErrInvalidRatesDate, valCurs->Date));
  }
  if (date->instant() > requestedDate.StartOfDay().instant()) {
    return Fail(Errorf("%w: %s is later than requested %s", ErrInvalidRatesDate, valCurs->Date,
                       requestedDate.Day().Dotted()));
  }

  models::RateData data;
  data.Date = *date;
  std::optional<base::Error> firstError;
  for (const detail::Valute& v : valCurs->Valutes) {
    auto currency = models::ParseCurrency(v.CharCode);
    if (!currency) {
      continue;
    }
    auto rate = detail::parseXMLValue(v.Value);
    if (!rate) {
      if (!firstError) {
        firstError = Errorf("%s: %w", *currency, rate.error());
      }
      continue;
    }
    auto nominal = detail::parseNominal(v.Nominal);
    if (!nominal) {
      if (!firstError) {
        firstError = Errorf("%w: %s: %w", ErrInvalidRateInXML, *currency, nominal.error());
      }
      continue;
    }
    data.AddRate(models::ExchangeRate{*currency, *rate, *nominal, *date});
  }
  if (!data.Rates.empty()) {
    return data;
  }
  if (firstError) {
    return Fail(*firstError);
  }
  return Fail(ErrNoRates);
}

}  // namespace zentora::parser
