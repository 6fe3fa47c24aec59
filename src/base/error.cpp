#include "base/error.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zentora::base {

Error Error::Plain(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}}));
}

std::string Error::Message() const { return node_ ? node_->message : std::string(kind_->text); }

std::vector<Error> Error::Unwrap() const { return node_ ? node_->wrapped : std::vector<Error>{}; }

bool Error::Is(const Kind& kind) const {
  if (!node_) {
    return kind_ == &kind;
  }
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
  const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, value,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 if invalid.
std::size_t utf8Length(std::string_view text, std::size_t i, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  *out = cp;
  return len;
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8Length(text, i, &cp);
    if (len == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          appendHex(out, "\\x", static_cast<unsigned>(cp), 2);
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF ||
                   (cp >= 0x2028 && cp <= 0x2029)) {
          // C1 controls and invisible format characters would hide in a message.
          appendHex(out, "\\u", static_cast<unsigned>(cp), 4);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string ErrorBuilder::Format(std::string_view format, const FormatArg* args, std::size_t count,
                                 std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == count) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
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
          case FormatArg::Type::kText: out += arg.text_; break;
          case FormatArg::Type::kInt: out += std::to_string(arg.int_); break;
          case FormatArg::Type::kUint: out += std::to_string(arg.uint_); break;
          case FormatArg::Type::kFloat: out += ShortestFloat(arg.float_); break;
          case FormatArg::Type::kError: out += arg.error_->Message(); break;
        }
        break;
      case 'w':
        if (arg.type_ == FormatArg::Type::kError) {
          out += arg.error_->Message();
          if (wrapped != nullptr) {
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
  std::fprintf(stderr, "internal fault: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zentora::base
