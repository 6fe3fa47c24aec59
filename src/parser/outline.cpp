#include "parser/outline.h"

#include <expat.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/windows1251.h"
#include "converter/money.h"
#include "parser/numbers.h"
#include "parser/windows1251.h"
#include "parser/xml.h"

namespace zentora::parser::detail {
namespace {

using base::Errorf;
using base::Fail;

constexpr auto npos = std::string_view::npos;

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
  const Layout* layout = nullptr;
  Outline record;
  int depth = 0;
  bool inEntry = false;                         // within an entry child of the root
  std::optional<std::string>* field = nullptr;  // the entry's field being read, if any
  bool ended = false;                           // the root's end tag has been read
  std::optional<base::Error> refused;

  void refuse(base::Error err) {
    refused = std::move(err);
    XML_StopParser(parser, XML_FALSE);
  }
};

// The value of attribute `name` in expat's name, value, ..., null list.
std::string attribute(const XML_Char** attrs, std::string_view name) {
  for (; *attrs != nullptr; attrs += 2) {
    if (name == attrs[0]) {
      return attrs[1];
    }
  }
  return {};
}

std::vector<std::string> attributes(const XML_Char** attrs, const std::vector<std::string_view>& names) {
  std::vector<std::string> values;
  values.reserve(names.size());
  for (const std::string_view name : names) {
    values.push_back(attribute(attrs, name));
  }
  return values;
}

void XMLCALL onDeclaration(void* data, const XML_Char* /*version*/, const XML_Char* encoding,
                           int /*standalone*/) {
  if (encoding != nullptr && base::AsciiLower(encoding) != "utf-8") {
    static_cast<Reading*>(data)->refuse(
        readerError(base::Format("encoding %q declared, only UTF-8 is read", encoding)));
  }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  Reading& r = *static_cast<Reading*>(data);
  if (r.ended) {
    return;  // a stopped parser may still report what it had read
  }
  const std::string_view tag = name;
  const Layout& layout = *r.layout;
  ++r.depth;
  if (r.depth == 1) {
    if (tag != layout.root) {
      r.refuse(readerError(base::Format("expected element <%s>, found <%s>", layout.root, tag)));
      return;
    }
    r.record.rootName = tag;
    r.record.attributes = attributes(attrs, layout.rootAttributes);
  } else if (r.depth == 2) {
    r.inEntry = tag == layout.entry;
    if (r.inEntry) {
      Outline::Entry& entry = r.record.entries.emplace_back();
      entry.attributes = attributes(attrs, layout.entryAttributes);
      entry.fields.resize(layout.fields.size());
    }
  } else if (r.depth == 3 && r.inEntry) {
    const auto it = std::ranges::find(layout.fields, tag);
    if (it != layout.fields.end()) {
      r.field = &r.record.entries.back().fields[static_cast<std::size_t>(it - layout.fields.begin())];
      r.field->emplace();  // the last element of a name counts
    }
  }
}

void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
  Reading& r = *static_cast<Reading*>(data);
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
  Reading& r = *static_cast<Reading*>(data);
  if (r.depth == 3 && r.field != nullptr) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): set when the field's element began
    (*r.field)->append(text, static_cast<std::size_t>(size));
  }
}

}  // namespace

base::Result<Outline> readOutline(std::string_view text, const Layout& layout) {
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
  r.layout = &layout;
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

base::Result<std::string> readDocumentText(base::Reader& reader) {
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
  if (containsCharset(text)) {
    text = replaceCharset(base::DecodeWindows1251(text));
  }
  return text;
}

base::Result<models::Date> documentDay(std::string_view text, models::Zone zone) {
  const auto day = models::ParseDotted(text);
  if (!day) {
    return Fail(Errorf("%w: date %q", ErrInvalidRatesDate, text));
  }
  if (zone == models::Zone::kLocal && !models::LocalTimeCovers(*day)) {
    return Fail(Errorf("%w: date %q is outside this system's local time", ErrInvalidRatesDate, text));
  }
  return models::Date::StartOf(*day, zone);
}

base::Result<models::Date> documentDate(std::string_view text, const models::Date& requested) {
  auto date = documentDay(text, requested.zone());
  if (date && date->instant() > requested.StartOfDay().instant()) {
    return Fail(
        Errorf("%w: %s is later than requested %s", ErrInvalidRatesDate, text, requested.Day().Dotted()));
  }
  return date;
}

}  // namespace zentora::parser::detail

namespace zentora::parser {

using base::Errorf;
using base::Fail;

bool IsBankID(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

base::Result<Quote> ReadQuote(std::string_view label, std::string_view value, std::string_view nominal,
                              const std::optional<std::string>& unitRate) {
  Quote quote;
  auto rate = detail::parseXMLValue(value);
  if (!rate) {
    return Fail(Errorf("%s: %w", label, rate.error()));
  }
  quote.rate = *rate;
  auto count = ParseNominal(nominal);
  if (!count) {
    return Fail(Errorf("%w: %s: %w", ErrInvalidRateInXML, label, count.error()));
  }
  quote.nominal = *count;
  // Whatever parseRate accepts is a decimal too.
  quote.value = *ParseDecimal(value);
  if (!unitRate) {
    return quote;
  }
  const std::string_view unitText = base::TrimUnicodeSpace(*unitRate);
  auto unit = ParseDecimal(unitText);
  if (!unit) {
    return Fail(Errorf("%w: %s: VunitRate %s", ErrInvalidRateInXML, label, unitText));
  }
  // |unit − value / nominal| ≤ ½·10^−scale, in integers.
  const mpz_class n(static_cast<long>(quote.nominal));
  const mpq_class gap = converter::ExactValue(*unit) * n - converter::ExactValue(quote.value);
  mpz_class places;
  mpz_ui_pow_ui(places.get_mpz_t(), 10, static_cast<unsigned long>(unit->Scale));
  if (abs(gap) * 2 * places > n) {
    return Fail(Errorf("%w: %s: VunitRate %s is not %s for %d", ErrInvalidRateInXML, label, unitText,
                       quote.value.Text(), quote.nominal));
  }
  quote.unitRate = std::move(*unit);
  return quote;
}

}  // namespace zentora::parser
