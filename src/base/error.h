// Errors as values. A kind is a named constant with a fixed message; an error is
// either a bare kind or a message built by Errorf that keeps one or two wrapped
// errors ("%w"), so the wrapped errors form a tree that Is() searches whole.
// Errors are immutable and cheap to copy; they are safe to share between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zentora::base {

// A fixed error value. Declare kinds as `inline constexpr Kind ErrX{"text"};`:
// the identity of a kind is the address of its constant.
struct Kind {
  std::string_view text;
};

class Error {
 public:
  // A bare kind: its message is the kind's text.
  Error(const Kind& kind) : kind_(&kind) {}  // NOLINT(google-explicit-constructor)

  // A plain error with its own message, of no kind.
  static Error Plain(std::string message);

  std::string Message() const;
  // The kind of this error itself (null for a plain or wrapping error).
  const Kind* OwnKind() const { return node_ ? nullptr : kind_; }
  // The errors kept by "%w", in the order of the format.
  std::vector<Error> Unwrap() const;

  // Whether this error or any error it wraps, at any depth, is the kind.
  bool Is(const Kind& kind) const;

 private:
  friend class ErrorBuilder;
  struct Node {
    std::string message;
    std::vector<Error> wrapped;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  const Kind* kind_ = nullptr;
  std::shared_ptr<const Node> node_;
};

inline bool Is(const Error& err, const Kind& kind) { return err.Is(kind); }

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline Status Ok() { return {}; }

// One argument of Format/Errorf. Built implicitly from texts, integers, floats,
// errors, and any type with a String() member (such as Currency).
class FormatArg {
 public:
  enum class Type { kText, kInt, kUint, kFloat, kError };

  FormatArg(std::string_view s) : type_(Type::kText), text_(s) {}  // NOLINT
  FormatArg(const std::string& s) : type_(Type::kText), text_(s) {}  // NOLINT
  FormatArg(const char* s) : type_(Type::kText), text_(s) {}  // NOLINT
  FormatArg(const Error& e) : type_(Type::kError), error_(&e) {}  // NOLINT
  FormatArg(const Kind& k) : type_(Type::kError), owned_(k), error_(&*owned_) {}  // NOLINT
  FormatArg(double f) : type_(Type::kFloat), float_(f) {}  // NOLINT
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  FormatArg(I i)  // NOLINT
      : type_(std::is_signed_v<I> ? Type::kInt : Type::kUint),
        int_(static_cast<std::int64_t>(i)),
        uint_(static_cast<std::uint64_t>(i)) {}
  template <typename S>
    requires requires(const S& s) {
      { s.String() } -> std::convertible_to<std::string_view>;
    }
  FormatArg(const S& s) : type_(Type::kText), owned_text_(std::string(s.String())), text_(*owned_text_) {}  // NOLINT

  FormatArg(const FormatArg&) = delete;
  FormatArg& operator=(const FormatArg&) = delete;

 private:
  friend class ErrorBuilder;
  Type type_;
  std::optional<Error> owned_;
  std::optional<std::string> owned_text_;
  std::string_view text_;
  const Error* error_ = nullptr;
  double float_ = 0;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
};

class ErrorBuilder {
 public:
  // Expands the placeholders: %s a text unchanged, %d a decimal integer, %q a
  // text in double quotes with backslash escapes, %v a value in its default form
  // (an error's message, a float's shortest form), %w an error's message (which
  // is also kept for Is), %% a percent sign. A placeholder that does not fit its
  // argument prints as "%!verb(...)" instead of failing.
  static std::string Format(std::string_view format, const FormatArg* args, std::size_t count,
                            std::vector<Error>* wrapped);
  static Error Make(std::string_view format, const FormatArg* args, std::size_t count);
};

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return ErrorBuilder::Format(format, nullptr, 0, nullptr);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return ErrorBuilder::Format(format, list, sizeof...(Args), nullptr);
  }
}

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return ErrorBuilder::Make(format, nullptr, 0);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return ErrorBuilder::Make(format, list, sizeof...(Args));
  }
}

// The shortest decimal text that reads back as the same float, in the same
// form "%v" uses: fixed notation for ordinary magnitudes, an exponent for very
// large or small ones; "NaN", "+Inf", "-Inf".
std::string ShortestFloat(double value);

// Text in double quotes with backslash escapes for quotes, backslashes, control
// characters and invalid UTF-8 (\xff), and for characters that would hide in
// a message (\u00a0, \u200b, \u202e, ...: blanks other than the ASCII space,
// zero-width and bidi formatting characters, C1 controls); visible characters
// are kept as they are.
std::string Quote(std::string_view text);

// The same escapes as Quote without the quotes around, a double quote kept as
// it is: for text shown bare, such as a table's cells, where a terminal escape,
// a bidi override or a zero-width character must not restyle, reorder or hide
// what the line holds.
std::string EscapeHidden(std::string_view text);

// A programming error: writes "internal fault: <text>" to standard error and
// aborts. Never used for anything a user or the network can cause.
[[noreturn]] void InternalFault(std::string_view text);

}  // namespace zentora::base
