#include "base/utf8.h"
#include "parser/xml.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <pugixml.hpp>

namespace zentora::parser {
namespace {

using base::Errorf;
using base::Fail;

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

// The UTF-8 bytes of every byte's character in the low bytes of a word,
// stored whole (four bytes) and advanced by their length, kept in the top
// byte: no branch on the mix of Latin and Cyrillic letters.
constexpr std::array<std::uint32_t, 256> makeUtf8Table() {
  std::array<std::uint32_t, 256> out{};
  for (std::uint32_t b = 0; b < 0x80; ++b) {
    out[b] = b | 1u << 24;
  }
  for (std::size_t i = 0; i < kHighHalf.size(); ++i) {
    const std::uint32_t cp = kHighHalf[i];
    out[0x80 + i] = cp < 0x800 ? (0xC0 | (cp >> 6)) | (0x80 | (cp & 0x3F)) << 8 | 2u << 24
                               : (0xE0 | (cp >> 12)) | (0x80 | ((cp >> 6) & 0x3F)) << 8 |
                                     (0x80 | (cp & 0x3F)) << 16 | 3u << 24;
  }
  return out;
}

constexpr std::array<std::uint32_t, 256> kUtf8 = makeUtf8Table();

// Room that decodeInto needs for `n` bytes: three per byte, and one more for
// its last four-byte store.
constexpr std::size_t decodedRoom(std::size_t n) {
  return 3 * n + 1;
}

// Writes `bytes` read as windows-1251 in UTF-8 to `dst`, which has
// decodedRoom() bytes; returns the end of what was written.
char* decodeInto(std::string_view bytes, char* dst) {
  static_assert(std::endian::native == std::endian::little);
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const auto put = [&dst](unsigned char b) {
    const std::uint32_t seq = kUtf8[b];
    std::memcpy(dst, &seq, 4);  // the bytes past the sequence are overwritten next
    dst += seq >> 24;
  };
  std::size_t i = 0;
  // Runs of ASCII, the bulk of the document, are copied eight bytes at a time.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, src + i, 8);
    if ((word & 0x8080808080808080ULL) == 0) {
      std::memcpy(dst, &word, 8);
      dst += 8;
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k) {
      put(src[i + k]);
    }
  }
  for (; i < n; ++i) {
    put(src[i]);
  }
  return dst;
}

constexpr std::string_view kCharsetTail = "-1251";

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (asciiLower(text[i]) != lower[i]) {
      return false;
    }
  }
  return true;
}

// The length of "windows" in any letter case ending right before text[dash],
// starting no earlier than `from`; 0 if there is none. Unicode case folding
// also matches the long s (U+017F) to s, so it counts as well.
std::size_t windowsBefore(std::string_view text, std::size_t dash, std::size_t from, bool longS = true) {
  if (dash >= from + 7 && asciiLower(text[dash - 1]) == 's' &&
      equalsIgnoreCase(text.substr(dash - 7, 6), "window")) {
    return 7;
  }
  if (longS && dash >= from + 8 && text[dash - 2] == '\xC5' && text[dash - 1] == '\xBF' &&
      equalsIgnoreCase(text.substr(dash - 8, 6), "window")) {
    return 8;
  }
  return 0;
}

// ---- white space and numbers ------------------------------------------------

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point of the well-formed UTF-8 sequence of `size` bytes at `p`, or
// nothing when those bytes are not one.
std::optional<char32_t> decodeAt(const unsigned char* p, std::size_t size) {
  if (size == 1) {
    return p[0] < 0x80 ? std::optional<char32_t>(p[0]) : std::nullopt;
  }
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  static constexpr unsigned char kLeadBits[] = {0, 0, 0xC0, 0xE0, 0xF0};
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (size > 4 || (p[0] & ~kLeadMask[size]) != kLeadBits[size]) {
    return std::nullopt;
  }
  char32_t cp = p[0] & kLeadMask[size];
  for (std::size_t k = 1; k < size; ++k) {
    if ((p[k] & 0xC0) != 0x80) {
      return std::nullopt;
    }
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (cp < kMin[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  return cp;
}

std::size_t sequenceSize(unsigned char lead) {
  return lead < 0x80             ? 1
         : (lead & 0xE0) == 0xC0 ? 2
         : (lead & 0xF0) == 0xE0 ? 3
         : (lead & 0xF8) == 0xF0 ? 4
                                 : 0;
}

// Removes Unicode white space (the no-break space included) at both ends.
std::string_view trimSpace(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const std::size_t size = sequenceSize(p[begin]);
    if (size == 0 || begin + size > end) {
      break;
    }
    const auto cp = decodeAt(p + begin, size);
    if (!cp || !isUnicodeSpace(*cp)) {
      break;
    }
    begin += size;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) {
      --start;
    }
    const auto cp = decodeAt(p + start, end - start);
    if (!cp || !isUnicodeSpace(*cp)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a well-formed decimal number (digits, optional point and exponent,
// no sign) that the converter reported out of range is too large rather than
// too small: its decimal magnitude decides, as the limits of a double lie far
// from 10^0.
bool tooLarge(std::string_view number) {
  std::size_t i = 0;
  std::int64_t magnitude = 0;
  bool seenNonZero = false;
  for (; i < number.size() && isDigit(number[i]); ++i) {
    seenNonZero = seenNonZero || number[i] != '0';
    magnitude += seenNonZero ? 1 : 0;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && isDigit(number[i]); ++i) {
      if (!seenNonZero) {
        seenNonZero = number[i] != '0';
        magnitude -= seenNonZero ? 0 : 1;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size()) {  // e or E
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') {
      ++i;
    }
    for (; i < number.size(); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    exponent = negative ? -exponent : exponent;
  }
  return magnitude + exponent > 0;
}

// A float in the form: optional sign, digits with at most one decimal point,
// optional exponent; or the words inf, infinity, nan in any letter case.
// Nothing when the text is not such a number or lies beyond a double's range.
std::optional<double> parseFloat(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equalsIgnoreCase(text, "inf") || equalsIgnoreCase(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equalsIgnoreCase(text, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && isDigit(text[i]); ++i) {
      ++digits;
    }
  }
  if (digits == 0) {
    return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    std::size_t expDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      ++expDigits;
    }
    if (expDigits == 0) {
      return std::nullopt;
    }
  }
  if (i != text.size()) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (tooLarge(text)) {
      return std::nullopt;
    }
    value = 0;  // too small to tell from zero
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

// ---- the document -------------------------------------------------------

// Whitespace-only text is kept so that an element's text is exactly what the
// document holds; element texts are stored in the element itself to save nodes.
// References are resolved in the texts that are read (see presented()): the
// parser works on the received bytes, which may still be windows-1251.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_declaration |
                                   pugi::parse_ws_pcdata | pugi::parse_embed_pcdata;

// The character a reference names ("lt", "#38", "#x26", ...), if any.
std::optional<char32_t> referenced(std::string_view name) {
  constexpr std::pair<std::string_view, char32_t> kPredefined[] = {
      {"lt", U'<'}, {"gt", U'>'}, {"amp", U'&'}, {"apos", U'\''}, {"quot", U'"'}};
  for (const auto& [entity, cp] : kPredefined) {
    if (name == entity) {
      return cp;
    }
  }
  if (name.size() < 2 || name[0] != '#') {
    return std::nullopt;
  }
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) {
    return std::nullopt;
  }
  std::uint32_t cp = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  if (ec != std::errc() || end != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  return static_cast<char32_t>(cp);
}

// Appends `text` with its predefined entities and character references
// resolved; an ampersand that starts neither stays as it is.
void appendResolved(std::string_view text, std::string& out) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    out.append(text.substr(0, amp));
    if (amp == std::string_view::npos) {
      return;
    }
    text.remove_prefix(amp);
    const std::size_t semi = text.find(';');
    const auto cp = semi == std::string_view::npos ? std::nullopt : referenced(text.substr(1, semi - 1));
    if (!cp) {
      out += '&';
      text.remove_prefix(1);
      continue;
    }
    base::AppendUtf8(*cp, out);
    text.remove_prefix(semi + 1);
  }
}

base::Error readerError(std::string message) {
  return Errorf("%w: %w", ErrInvalidXML, base::Error::Plain(std::move(message)));
}

pugi::xml_node firstElement(const pugi::xml_document& doc) {
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) {
      return node;
    }
  }
  return {};
}

// Names are short and compared by the thousand: a call to strncmp costs more
// than the comparison itself.
bool nameIs(const char* name, std::string_view expected) {
  for (const char c : expected) {
    if (*name++ != c) {
      return false;
    }
  }
  return *name == '\0';
}

// Among the children only elements have names (instructions are not kept).
pugi::xml_node firstChildNamed(pugi::xml_node parent, const char* name) {
  const pugi::xml_node first = parent.first_child();
  return !first || nameIs(first.name(), name) ? first : first.next_sibling(name);
}

pugi::xml_node lastChildNamed(pugi::xml_node parent, const char* name) {
  const pugi::xml_node last = parent.last_child();
  return !last || nameIs(last.name(), name) ? last : last.previous_sibling(name);
}

// The date of the document: midnight of the DD.MM.YYYY day in `zone`.
std::optional<models::Date> parseDocumentDate(std::string_view text, models::Zone zone) {
  if (text.size() != 10 || text[2] != '.' || text[5] != '.') {
    return std::nullopt;
  }
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (!isDigit(text[i])) {
      return std::nullopt;
    }
  }
  const auto num = [&](std::size_t at, std::size_t size) {
    int v = 0;
    for (std::size_t i = at; i < at + size; ++i) {
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const models::CivilDay day{num(6, 4), num(3, 2), num(0, 2)};
  if (!day.IsValid()) {
    return std::nullopt;
  }
  return models::Date::StartOf(day, zone);
}

}  // namespace

// ---- detail -------------------------------------------------------------

namespace detail {

bool containsCharset(std::string_view bytes) {
  for (std::size_t dash = bytes.find(kCharsetTail); dash != std::string_view::npos;
       dash = bytes.find(kCharsetTail, dash + kCharsetTail.size())) {
    if (windowsBefore(bytes, dash, 0) != 0) {
      return true;
    }
  }
  return false;
}

std::string decodeWindows1251(std::string_view bytes) {
  std::string out;
  out.resize_and_overwrite(decodedRoom(bytes.size()), [&](char* dst, std::size_t) {
    return static_cast<std::size_t>(decodeInto(bytes, dst) - dst);
  });
  return out;
}

std::string decodeReplacingCharset(std::string_view bytes) {
  constexpr std::string_view kUTF8 = "UTF-8";
  std::string out;
  out.resize_and_overwrite(decodedRoom(bytes.size()), [&](char* const begin, std::size_t) {
    char* dst = begin;
    std::size_t done = 0;
    for (std::size_t dash = bytes.find(kCharsetTail); dash != std::string_view::npos;
         dash = bytes.find(kCharsetTail, dash + kCharsetTail.size())) {
      // The long s has no place in the code page: only ASCII spellings count.
      const std::size_t size = windowsBefore(bytes, dash, done, false);
      if (size == 0) {
        continue;
      }
      dst = decodeInto(bytes.substr(done, dash - size - done), dst);
      std::memcpy(dst, kUTF8.data(), kUTF8.size());
      dst += kUTF8.size();
      done = dash + kCharsetTail.size();
    }
    dst = decodeInto(bytes.substr(done), dst);
    return static_cast<std::size_t>(dst - begin);
  });
  return out;
}

void replaceCharset(std::string& text) {
  constexpr std::string_view kUTF8 = "UTF-8";
  const std::string_view view(text);
  std::size_t read = 0;   // text before this is done
  std::size_t write = 0;  // the result so far ends here; never past `read`
  for (std::size_t dash = view.find(kCharsetTail); dash != std::string_view::npos;
       dash = view.find(kCharsetTail, dash + kCharsetTail.size())) {
    // A match cannot begin before the end of the previous one, so every byte
    // looked at is still unchanged.
    const std::size_t size = windowsBefore(view, dash, read);
    if (size == 0) {
      continue;
    }
    const std::size_t start = dash - size;
    std::memmove(text.data() + write, text.data() + read, start - read);
    write += start - read;
    std::memcpy(text.data() + write, kUTF8.data(), kUTF8.size());
    write += kUTF8.size();
    read = dash + kCharsetTail.size();
  }
  if (read == 0) {
    return;
  }
  std::memmove(text.data() + write, text.data() + read, text.size() - read);
  text.resize(write + text.size() - read);
}

std::size_t findElementEnd(std::string_view text, std::size_t start) {
  constexpr auto npos = std::string_view::npos;
  const auto skipPast = [&](std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == npos ? npos : at + end.size();
  };
  std::size_t depth = 0;
  std::size_t pos = start;
  while (true) {
    pos = text.find('<', pos);
    if (pos == npos) {
      return npos;
    }
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<!--")) {
      pos = skipPast(pos + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      pos = skipPast(pos + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      pos = skipPast(pos + 2, "?>");
    } else if (rest.starts_with("<!")) {
      return npos;  // declarations have no place inside an element
    } else if (rest.starts_with("</")) {
      pos = skipPast(pos + 2, ">");
      if (pos == npos || depth == 0) {
        return npos;
      }
      if (--depth == 0) {
        return pos;
      }
    } else {
      // A start tag: its attribute values may hold '>'.
      char quote = 0;
      std::size_t i = pos + 1;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
          quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (i == text.size()) {
        return npos;
      }
      const bool empty = text[i - 1] == '/';
      pos = i + 1;
      if (!empty) {
        ++depth;
      } else if (depth == 0) {
        return pos;
      }
    }
    if (pos == npos) {
      return npos;
    }
  }
}

struct ValCursDocument::Tree {
  std::string text;
  pugi::xml_document doc;
};

ValCursDocument::ValCursDocument() : tree_(std::make_unique<Tree>()) {}
ValCursDocument::~ValCursDocument() = default;

base::Result<std::unique_ptr<ValCursDocument>> ValCursDocument::Read(std::string_view text) {
  const std::string copy(text);
  return Read(
      copy, [&copy] { return copy; }, containsCharset(text));
}

base::Result<std::unique_ptr<ValCursDocument>> ValCursDocument::Read(
    std::string text, const std::function<std::string()>& again, bool windows1251) {
  std::unique_ptr<ValCursDocument> self(new ValCursDocument());
  self->windows1251_ = windows1251;
  Tree& tree = *self->tree_;
  tree.text = std::move(text);
  const pugi::xml_parse_result parsed =
      tree.doc.load_buffer_inplace(tree.text.data(), tree.text.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    // The parser reads on past the first element and may have failed on what
    // follows it, which does not count: read the first element alone.
    bool recovered = false;
    if (const pugi::xml_node first = firstElement(tree.doc)) {
      // Parsing in place leaves element names inside the text.
      const char* name = first.name();
      if (name > tree.text.data() && name <= tree.text.data() + tree.text.size()) {
        const auto start = static_cast<std::size_t>(name - tree.text.data()) - 1;
        std::string fresh = again();
        const std::size_t end =
            start < fresh.size() && fresh[start] == '<' ? findElementEnd(fresh, start) : std::string::npos;
        if (end != std::string::npos) {
          tree.text = std::move(fresh);
          recovered = tree.doc.load_buffer_inplace(tree.text.data(), end, kParseOptions, pugi::encoding_utf8);
        }
      }
    }
    if (!recovered) {
      return Fail(readerError(base::Format("%s at offset %d", parsed.description(), parsed.offset)));
    }
  }

  const pugi::xml_node root = firstElement(tree.doc);
  if (!root) {
    return Fail(readerError("no root element"));
  }
  for (pugi::xml_node node = tree.doc.first_child(); node != root; node = node.next_sibling()) {
    if (node.type() != pugi::node_declaration) {
      continue;
    }
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
      if (!nameIs(attr.name(), "encoding")) {
        continue;
      }
      if (const std::string_view encoding = self->presented(attr.value(), true);
          !equalsIgnoreCase(encoding, "utf-8")) {
        return Fail(readerError(base::Format("encoding %q declared, only UTF-8 is read", encoding)));
      }
    }
  }
  if (!nameIs(root.name(), "ValCurs")) {
    return Fail(readerError(
        base::Format("expected element <ValCurs>, found <%s>", self->presented(root.name(), false))));
  }

  // The parser does not check that attributes are unique; a second Date
  // would leave the document's date in doubt.
  ValCurs& rec = self->record_;
  rec.XMLName = root.name();
  bool seenDate = false;
  bool seenName = false;
  for (pugi::xml_attribute attr = root.first_attribute(); attr; attr = attr.next_attribute()) {
    const bool isDate = nameIs(attr.name(), "Date");
    const bool isName = nameIs(attr.name(), "name");
    if (!isDate && !isName) {
      continue;
    }
    bool& seen = isDate ? seenDate : seenName;
    if (seen) {
      return Fail(readerError(base::Format("duplicate attribute %s of <ValCurs>", attr.name())));
    }
    seen = true;
    (isDate ? rec.Date : rec.Name) = self->presented(attr.value(), true);
  }
  rec.Valutes.doc_ = self.get();
  rec.Valutes.first_ = firstChildNamed(root, "Valute").internal_object();
  return self;
}

std::string_view Valute::ID() const {
  return doc_->presented(pugi::xml_node(node_).attribute("ID").value(), true);
}

std::string_view ValCursDocument::presented(std::string_view raw, bool resolve) const {
  bool plain = true;
  for (const char c : raw) {
    if ((windows1251_ && static_cast<unsigned char>(c) >= 0x80) || (resolve && c == '&')) {
      plain = false;
      break;
    }
  }
  if (plain && !(windows1251_ && containsCharset(raw))) {
    return raw;
  }
  std::string text = windows1251_ ? decodeReplacingCharset(raw) : std::string(raw);
  if (resolve && text.find('&') != std::string::npos) {
    std::string resolved;
    resolved.reserve(text.size());
    appendResolved(text, resolved);
    text = std::move(resolved);
  }
  return texts_.emplace_back(std::move(text));
}

std::string_view Valute::field(const char* name) const {
  const pugi::xml_node element = lastChildNamed(pugi::xml_node(node_), name);
  // The element's own character data, CDATA included; comments and child
  // elements may split it into pieces.
  std::string_view single;
  std::string* joined = nullptr;
  bool any = false;
  const auto add = [&](std::string_view text) {
    if (!any) {
      single = text;
      any = true;
      return;
    }
    if (joined == nullptr) {
      joined = &doc_->texts_.emplace_back(single);
    }
    joined->append(text);
  };
  if (const char* embedded = element.value(); *embedded != '\0') {
    add(doc_->presented(embedded, true));
  }
  for (pugi::xml_node piece = element.first_child(); piece; piece = piece.next_sibling()) {
    if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata) {
      add(doc_->presented(piece.value(), piece.type() == pugi::node_pcdata));
    }
  }
  return joined != nullptr ? std::string_view(*joined) : single;
}

ValuteList::iterator& ValuteList::iterator::operator++() {
  node_ = pugi::xml_node(node_).next_sibling("Valute").internal_object();
  return *this;
}

std::size_t ValuteList::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) {
    ++n;
  }
  return n;
}

base::Result<double> parseRate(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) {
    return Fail(ErrInvalidRate);
  }
  std::string dotted(trimmed);
  for (char& c : dotted) {
    c = c == ',' ? '.' : c;
  }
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
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) {
    return Fail(ErrInvalidNominal);
  }
  std::string compact;
  compact.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != ' ') {
      compact += c;
    }
  }
  std::string_view digits = compact;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // from_chars reads the sign itself only for a minus, and never a second one.
  std::int64_t value = 0;
  bool ok = !digits.empty() && isDigit(digits[0]);
  if (ok) {
    const std::string_view signedDigits = negative ? std::string_view(compact) : digits;
    const auto [end, ec] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    ok = ec == std::errc() && end == signedDigits.data() + signedDigits.size();
  }
  if (!ok) {
    return Fail(Errorf("%w: %s", ErrInvalidNominal, compact));
  }
  if (value <= 0) {
    return Fail(Errorf("%w: nominal must be positive", ErrInvalidNominal));
  }
  return value;
}

base::Result<double> parseXMLValue(std::string_view text) {
  auto rate = parseRate(text);
  if (!rate) {
    return Fail(Errorf("%w: %s", ErrInvalidRateInXML, trimSpace(text)));
  }
  return *rate;
}

bool mayBeSupportedCurrency(std::string_view code) {
  // Pure ASCII text can be decided here, far faster than ParseCurrency, which
  // would build an error for every one of the many other currencies. For such
  // text its white space is 0x09..0x0D and 0x20, and its case mapping ASCII's.
  for (char c : code) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return true;
    }
  }
  const auto space = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!code.empty() && space(code.front())) {
    code.remove_prefix(1);
  }
  while (!code.empty() && space(code.back())) {
    code.remove_suffix(1);
  }
  return equalsIgnoreCase(code, "usd") || equalsIgnoreCase(code, "eur") || equalsIgnoreCase(code, "rub");
}

}  // namespace detail

// ---- ParseXML -----------------------------------------------------------

base::Result<models::RateData> ParseXML(base::Reader& reader, const models::Date& requestedDate) {
  auto raw = base::ReadAtMost(reader, kMaxXMLSize + 1);
  if (!raw) {
    return Fail(Errorf("failed to read XML: %w", raw.error()));
  }
  if (raw->size() > kMaxXMLSize) {
    return Fail(Errorf("%w: received %d bytes (limit %d)", ErrXMLTooLarge, raw->size(), kMaxXMLSize));
  }

  // The bank sends windows-1251 and says so in the declaration. Its markup is
  // ASCII, so the parser reads the bytes as they came; the texts it gives are
  // decoded, and the name replaced by "UTF-8", when they are looked at.
  const bool windows1251 = detail::containsCharset(*raw);
  auto doc = detail::ValCursDocument::Read(
      std::string(*raw), [&raw] { return *raw; }, windows1251);
  if (!doc) {
    return Fail(doc.error());
  }
  const detail::ValCurs& valCurs = (*doc)->Record();
  if (valCurs.Valutes.empty()) {
    return Fail(ErrNoRates);
  }

  const std::optional<models::Date> date = parseDocumentDate(valCurs.Date, requestedDate.zone());
  if (!date) {
    return Fail(Errorf("%w: date %q", ErrInvalidRatesDate, valCurs.Date));
  }
  if (date->instant() > requestedDate.StartOfDay().instant()) {
    return Fail(Errorf("%w: %s is later than requested %s", ErrInvalidRatesDate, valCurs.Date,
                       requestedDate.Day().Dotted()));
  }

  models::RateData data;
  data.Date = *date;
  std::optional<base::Error> firstError;
  for (const detail::Valute v : valCurs.Valutes) {
    const std::string_view code = v.CharCode();
    if (!detail::mayBeSupportedCurrency(code)) {
      continue;
    }
    auto currency = models::ParseCurrency(code);
    if (!currency) {
      continue;
    }
    auto rate = detail::parseXMLValue(v.Value());
    if (!rate) {
      if (!firstError) {
        firstError = Errorf("%s: %w", *currency, rate.error());
      }
      continue;
    }
    auto nominal = detail::parseNominal(v.Nominal());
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
