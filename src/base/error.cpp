/*
 * Turns formats and arguments into message text, keeps errors as trees, and escapes characters
 * that would not show in a message. An error is either a pointer to a kind or a shared constant
 * node with a message and the errors it wraps; Is walks the nodes down to bare kinds. Errorf goes
 * through ErrorBuilder::Make to Format, which writes the text and collects the %w errors in one
 * pass, so the message is fixed from then on. Quote and EscapeHidden share one escaping routine
 * and differ only in how they treat the double quote.
 */
#include "base/error.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/utf8.h"

namespace zentora::base {

Error Error::Plain(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}}));
}

// The constructors set either node_ or kind_, so without a node the kind can be read. A moved-from
// error that had a node has neither and must not be asked.
std::string Error::Message() const {
  return node_ ? node_->message : std::string(kind_->text);
}

std::vector<Error> Error::Unwrap() const {
  return node_ ? node_->wrapped : std::vector<Error>{};
}

bool Error::Is(const Kind& kind) const {
  if (!node_) {
    // Compares addresses, so two kinds with equal texts are still different kinds.
    return kind_ == &kind;
  }
  // A node has no kind of its own, so the answer comes from below, depth first and ending at the
  // first match. With ErrX wrapped twice, the search passes two nodes before it compares the kind.
  for (const Error& inner : node_->wrapped) {
    if (inner.Is(kind)) {
      return true;
    }
  }
  return false;
}

std::string ShortestFloat(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  char buf[400];
  const double magnitude = std::fabs(value);
  // Zero is kept out of the lower test, or it would print with an exponent. 0.0001 stays fixed
  // while 0.00001 becomes 1e-05; 1e20 is written out in full and 1e21 becomes 1e+21.
  const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e21);
  // Fixed notation is used only between these limits, so the text stays far shorter than the
  // buffer and res.ec needs no look.
  auto res = std::to_chars(buf, buf + sizeof buf, value,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

namespace {

// Characters that print as nothing, as a blank, or that reorder or restyle
// what follows, so that a quoted text would not show what it holds: C1
// controls, space separators other than the ASCII space, line and paragraph
// separators, format characters (soft hyphen, zero-width characters, bidi
// embeddings, overrides and isolates, word joiner, byte order mark, tags),
// fillers and variation selectors.
bool hiddenInText(char32_t cp) {
  struct range {
    char32_t first, last;
  };
  // Keep the ranges ascending and apart: the search gives up at the first range that starts above
  // the character, so a misplaced entry would hide others. U+00E9 passes the first two ranges and
  // stops at 0x034F as visible.
  static constexpr range kHidden[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
      {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const range& r : kHidden) {
    if (cp < r.first) {
      return false;
    }
    if (cp <= r.last) {
      return true;
    }
  }
  return false;
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  // Pads with zeros to the given width, so 7 with two digits gives 07. The longest use, \U with
  // eight digits, takes ten characters of the sixteen.
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

void appendEscaped(std::string& out, std::string_view text, bool quoted) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8(text, i);
    if (c.size == 0) {
      // Only one byte of an ill-formed sequence is escaped, and decoding starts again at the next.
      // The cast keeps a byte such as 0xff from being sign-extended to ffffffff.
      appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (c.cp) {
      case '"':
        out += quoted ? "\\\"" : "\"";
        break;
      case '\\':
        // The backslash is doubled even in unquoted text, so a literal \n in the input cannot be
        // taken for an escaped line break.
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c.cp < 0x20 || c.cp == 0x7F) {
          appendHex(out, "\\x", static_cast<unsigned>(c.cp), 2);
        } else if (hiddenInText(c.cp)) {
          appendHex(out, c.cp > 0xFFFF ? "\\U" : "\\u", static_cast<unsigned>(c.cp), c.cp > 0xFFFF ? 8 : 4);
        } else {
          out.append(text.substr(i, c.size));
        }
    }
    i += c.size;
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  appendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string EscapeHidden(std::string_view text) {
  std::string out;
  appendEscaped(out, text, false);
  return out;
}

// Walks the format once and takes the arguments in order. Mismatches are written into the text
// instead of failing, so a wrong format still yields a message.
std::string ErrorBuilder::Format(std::string_view format, const FormatArg* args, std::size_t count,
                                 std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A percent sign at the very end has no verb and stays as text, as in "50%".
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Placeholders beyond the last argument are marked: "%s %d" with only "a" gives "a
    // %!d(MISSING)".
    if (next == count) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up before the verb is checked, so after a wrong type or an unknown verb
    // the later placeholders still meet their own arguments.
    const FormatArg& arg = args[next++];
    const auto bad = [&] {
      out += "%!";
      out += verb;
      out += "(BADTYPE)";
    };
    switch (verb) {
      case 's':
        if (arg.type_ == FormatArg::Type::kText) {
          out += arg.text_;
        } else if (arg.type_ == FormatArg::Type::kError) {
          out += arg.error_->Message();
        } else {
          bad();
        }
        break;
      case 'q':
        if (arg.type_ == FormatArg::Type::kText) {
          out += Quote(arg.text_);
        } else {
          bad();
        }
        break;
      case 'd':
        if (arg.type_ == FormatArg::Type::kInt) {
          out += std::to_string(arg.int_);
        } else if (arg.type_ == FormatArg::Type::kUint) {
          out += std::to_string(arg.uint_);
        } else {
          bad();
        }
        break;
      case 'v':
        switch (arg.type_) {
          case FormatArg::Type::kText:
            out += arg.text_;
            break;
          case FormatArg::Type::kInt:
            out += std::to_string(arg.int_);
            break;
          case FormatArg::Type::kUint:
            out += std::to_string(arg.uint_);
            break;
          case FormatArg::Type::kFloat:
            out += ShortestFloat(arg.float_);
            break;
          case FormatArg::Type::kError:
            out += arg.error_->Message();
            break;
        }
        break;
      case 'w':
        if (arg.type_ == FormatArg::Type::kError) {
          out += arg.error_->Message();
          // Null when only text is wanted, as from the Format template; %w then prints the message
          // and keeps nothing.
          if (wrapped != nullptr) {
            // The argument holds just a pointer to the caller's error, so a copy is stored that
            // can outlive the call.
            wrapped->push_back(*arg.error_);
          }
        } else {
          bad();
        }
        break;
      default:
        out += "%!";
        out += verb;
        out += "(NOVERB)";
    }
  }
  // Written once, however many arguments are left over.
  if (next < count) {
    out += "%!(EXTRA)";
  }
  return out;
}

Error ErrorBuilder::Make(std::string_view format, const FormatArg* args, std::size_t count) {
  std::vector<Error> wrapped;
  std::string message = Format(format, args, count, &wrapped);
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(message), std::move(wrapped)}));
}

void InternalFault(std::string_view text) {
  // The precision bounds the output because a string_view need not end in a NUL; it has to be an
  // int.
  std::fprintf(stderr, "internal fault: %.*s\n", static_cast<int>(text.size()), text.data());
  // abort need not flush open streams, so the text is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace zentora::base
