#include "cli/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/shared_library.h"
#include "base/utf8.h"
#include "http/host.h"
#include "http/url.h"
#include "models/date.h"

namespace zentora::cli::detail {
namespace {

using Kind = Command::Kind;

// A set of commands, one bit each.
using Kinds = std::uint32_t;
constexpr Kinds bit(Kind k) {
  return Kinds{1} << static_cast<unsigned>(k);
}
constexpr Kinds kEveryCommand = ~Kinds{0};

// A command word and the words after it, which `fill` checks and stores.
struct Verb {
  std::string_view name;
  Kind kind;
  bool hidden;  // not offered to users: left out of messages and help
  std::size_t minWords;
  std::size_t maxWords;
  std::string_view wrongCount;  // the message when the words do not fit
  std::string (*fill)(std::span<const std::string> words, Command& cmd);
};

// Stores the date `text` means as DD.MM.YYYY in `into`; the reason when it is no date.
std::string readDate(std::string_view text, std::string& into) {
  auto day = normaliseDate(text);
  if (!day) {
    return day.error();
  }
  into = std::move(*day);
  return "";
}

std::string fillRate(std::span<const std::string> words, Command& cmd) {
  cmd.currency = words[0];
  return words.size() > 1 ? readDate(words[1], cmd.date) : "";
}

constexpr std::string_view kConvertWords =
    "Команде convert нужны СУММА, ВАЛЮТА и, если не на сегодня, ДАТА: например, "
    "convert 1234,56 USD 09.11.2024";

std::string fillConvert(std::span<const std::string> words, Command& cmd) {
  if (!cmd.file.empty()) {
    if (!words.empty()) {
      return "С --file сумма, валюта и дата берутся из файла, а в строке лишнее: " + words[0];
    }
    if (!cmd.refDate.empty()) {
      return "Параметр --ref не сочетается с --file: в файле у каждого платежа своя дата";
    }
    return "";
  }
  if (words.size() < 2) {
    return std::string(kConvertWords);
  }
  const auto amount = parseAmount(words[0]);
  if (!amount) {
    return amount.error();
  }
  cmd.amount = *amount;
  cmd.currency = words[1];
  // "$100 EUR": one of the two is a slip, and converting either would hide it.
  if (const std::string_view signed_ = amountSignCurrency(words[0]);
      !signed_.empty() && !base::EqualFoldAscii(signed_, cmd.currency)) {
    return "Сумма «" + words[0] + "» указана в " + std::string(signed_) + ", а валюта — " + cmd.currency +
           ": уберите знак или укажите " + std::string(signed_);
  }
  return words.size() > 2 ? readDate(words[2], cmd.date) : "";
}

std::string fillHistory(std::span<const std::string> words, Command& cmd) {
  cmd.currency = words[0];
  if (std::string why = readDate(words[1], cmd.date); !why.empty()) {
    return why;
  }
  return readDate(words[2], cmd.toDate);
}

std::string fillCurrencies(std::span<const std::string> words, Command& cmd) {
  // "--csv ru" reads as the day "ru"; what was meant is plain.
  if (!words.empty() && words[0] == "ru" && cmd.format == Format::kCSV) {
    return "Параметр --csv ru: CSV для русских электронных таблиц пишется слитно, --csv=ru";
  }
  return words.empty() ? "" : readDate(words[0], cmd.date);
}

std::string fillNothing(std::span<const std::string> /*words*/, Command& /*cmd*/) {
  return "";
}

constexpr Verb kVerbs[] = {
    {"rate", Kind::kRate, false, 1, 2,
     "Команде rate нужны ВАЛЮТА и, если не на сегодня, ДАТА: например, rate USD 09.11.2024", fillRate},
    // Two or three words, or none with --file: fillConvert counts them.
    {"convert", Kind::kConvert, false, 0, 3, kConvertWords, fillConvert},
    {"currencies", Kind::kCurrencies, false, 0, 1,
     "Команде currencies нужна не больше чем одна ДАТА: например, currencies 09.11.2024", fillCurrencies},
    {"completion-codes", Kind::kCodes, true, 0, 0, "Команде completion-codes ничего не нужно", fillNothing},
    {"history", Kind::kHistory, false, 3, 3,
     "Команде history нужны ВАЛЮТА, НАЧАЛО и КОНЕЦ периода: например, history USD 01.04.2024 30.04.2024",
     fillHistory},
};

// "rate, convert или currencies": the commands a user may type.
std::string verbList() {
  std::vector<std::string_view> names;
  for (const Verb& v : kVerbs) {
    if (!v.hidden) {
      names.push_back(v.name);
    }
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      list += i + 1 == names.size() ? " или " : ", ";
    }
    list += names[i];
  }
  return list;
}

// "convert", "currencies и history": the commands of a set, for messages.
std::string commandsIn(Kinds kinds, std::string_view more = {}) {
  std::vector<std::string_view> names;
  for (const Verb& v : kVerbs) {
    if (!v.hidden && (kinds & bit(v.kind)) != 0) {
      names.push_back(v.name);
    }
  }
  if (!more.empty()) {
    names.push_back(more);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      list += i + 1 == names.size() ? " и " : ", ";
    }
    list += names[i];
  }
  return list;
}

enum class Value : std::uint8_t {
  kNone,      // a flag
  kRequired,  // "--name value" or "--name=value"
  kAttached,  // "--name" alone or "--name=value", never the next word
};

// Options by their canonical name, for messages and repeats.
struct Option {
  std::string_view name;
  Value value;
  std::string_view missingValue;  // the message when a required value is missing
  Kinds commands;                 // the commands it belongs to
};
constexpr Option kJSON{"--json", Value::kNone, "",
                       bit(Kind::kRate) | bit(Kind::kConvert) | bit(Kind::kCurrencies) | bit(Kind::kHistory)};
// Also convert's with --file (a list is a table; one conversion is not): see belongsTo.
constexpr Option kCSV{"--csv", Value::kAttached, "", bit(Kind::kCurrencies) | bit(Kind::kHistory)};
constexpr Option kFile{"--file", Value::kRequired,
                       "После --file нужен файл платежей или «-» (стандартный ввод)", bit(Kind::kConvert)};
constexpr Option kEveryDay{"--every-day", Value::kNone, "", bit(Kind::kHistory)};
constexpr Option kVerbose{"--verbose", Value::kNone, "", kEveryCommand};
constexpr Option kOffline{"--offline", Value::kNone, "", kEveryCommand};
constexpr Option kNoStore{"--no-store", Value::kNone, "", kEveryCommand};
constexpr Option kBankURL{"--bank-url", Value::kRequired, "После --bank-url нужен адрес", kEveryCommand};
constexpr Option kRef{"--ref", Value::kRequired, "После --ref нужна дата, например --ref 15.03.2022",
                      bit(Kind::kConvert)};
constexpr Option kLine{"--line", Value::kRequired, "После --line нужен вид строки: plain или dated",
                       bit(Kind::kConvert)};
constexpr Option kHelpOption{"--help", Value::kNone, "", kEveryCommand};
constexpr Option kVersionOption{"--version", Value::kNone, "", kEveryCommand};

const Option* findOption(std::string_view name) {
  struct Alias {
    std::string_view name;
    const Option* option;
  };
  static constexpr Alias aliases[] = {
      {"--json", &kJSON},       {"--csv", &kCSV},          {"--verbose", &kVerbose},
      {"-v", &kVerbose},        {"--bank-url", &kBankURL}, {"--ref", &kRef},
      {"--help", &kHelpOption}, {"-h", &kHelpOption},      {"--version", &kVersionOption},
      {"--offline", &kOffline}, {"--no-store", &kNoStore}, {"--every-day", &kEveryDay},
      {"--file", &kFile},       {"--line", &kLine},
  };
  for (const Alias& a : aliases) {
    if (a.name == name) {
      return a.option;
    }
  }
  return nullptr;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "-5", "-.5": a negative amount, which the service refuses with its own message.
bool looksNegative(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && (isDigit(arg[1]) || arg[1] == '.');
}

// Stores an option's value in the command; the reason when the value is not one it takes.
std::string apply(const Option* option, const std::string& value, Command& cmd) {
  if (option == &kJSON) {
    cmd.format = Format::kJSON;
  } else if (option == &kCSV) {
    if (value.empty()) {
      cmd.format = Format::kCSV;
    } else if (value == "ru") {
      cmd.format = Format::kCSVRu;
    } else {
      return "Параметра --csv=" + value +
             " нет: есть только --csv (запятая, точка, даты ГГГГ-ММ-ДД) и --csv=ru";
    }
  } else if (option == &kVerbose) {
    cmd.verbose = true;
  } else if (option == &kOffline) {
    cmd.offline = true;
  } else if (option == &kNoStore) {
    cmd.noStore = true;
  } else if (option == &kBankURL) {
    if (const std::string why = bankURLProblem(value); !why.empty()) {
      return "Параметр --bank-url: " + why;
    }
    cmd.bankURL = value;
  } else if (option == &kRef) {
    return readDate(value, cmd.refDate);
  } else if (option == &kEveryDay) {
    cmd.everyDay = true;
  } else if (option == &kFile) {
    cmd.file = value;
  } else if (option == &kLine) {
    if (value != "plain" && value != "dated") {
      return "Параметра --line=" + value +
             " нет: есть только --line=plain (строка для документов) и --line=dated (с датой курса)";
    }
    cmd.datedLine = value == "dated";
  }
  return "";
}

}  // namespace

namespace {

// The white space an amount may hold anywhere, the same that the window's
// amount field drops: Unicode's white space without U+0085 (NEL), and the
// byte order mark.
bool isAmountSpace(char32_t cp) {
  return cp == 0xFEFF || (cp != 0x85 && base::IsUnicodeSpace(cp));
}

std::string withoutAmountSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char c = base::DecodeUtf8(text, at);
    const std::size_t size = c.size == 0 ? 1 : c.size;
    if (c.size == 0 || !isAmountSpace(c.cp)) {
      out += text.substr(at, size);
    }
    at += size;
  }
  return out;
}

struct Sign {
  std::string_view sign;
  std::string_view currency;
};
constexpr Sign kSigns[] = {{"$", "USD"}, {"€", "EUR"}, {"₽", "RUB"}};

// The sign at the start of `text`, else the one at its end; none when it has neither.
const Sign* signOf(std::string_view text) {
  for (const Sign& s : kSigns) {
    if (text.starts_with(s.sign)) {
      return &s;
    }
  }
  for (const Sign& s : kSigns) {
    if (text.ends_with(s.sign)) {
      return &s;
    }
  }
  return nullptr;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, isDigit);
}

// "1234", "-1,234,567": digits, or groups of three joined by `separator`
// after a first group of one to three.
bool isValidGrouping(std::string_view integerPart, char separator) {
  std::string_view rest = integerPart.starts_with('-') ? integerPart.substr(1) : integerPart;
  const std::size_t first = rest.find(separator);
  if (first == std::string_view::npos) {
    return allDigits(rest);
  }
  if (first > 3 || !allDigits(rest.substr(0, first))) {
    return false;
  }
  rest.remove_prefix(first);
  do {
    if (rest.size() < 4 || rest[0] != separator || !allDigits(rest.substr(1, 3))) {
      return false;
    }
    rest.remove_prefix(4);
  } while (!rest.empty());
  return true;
}

// One kind of separator only: a lone one groups thousands in "1,000" (three
// digits after a group of one to three without a leading zero, with its
// sign) and is the decimal separator otherwise; several must all group
// thousands.
std::optional<std::string> normaliseLoneSeparator(std::string text, char separator) {
  if (std::ranges::count(text, separator) == 1) {
    const std::size_t at = text.find(separator);
    const std::string_view head = std::string_view(text).substr(0, at);
    const std::string_view unsignedHead = head.starts_with('-') ? head.substr(1) : head;
    const bool thousands = text.size() - at - 1 == 3 && unsignedHead.size() <= 3 && allDigits(unsignedHead) &&
                           unsignedHead[0] != '0';
    if (thousands) {
      text.erase(at, 1);
    } else {
      text[at] = '.';
    }
    return text;
  }
  if (!isValidGrouping(text, separator)) {
    return std::nullopt;
  }
  std::erase(text, separator);
  return text;
}

// "-123", "123.45": an optional minus, digits, and maybe a point and digits.
bool isPlainDecimal(std::string_view text) {
  if (text.starts_with('-')) {
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) {
    return allDigits(text);
  }
  return allDigits(text.substr(0, point)) && allDigits(text.substr(point + 1));
}

// Significant digits run from the first non-zero digit to the last one,
// wherever the point is.
std::size_t significantDigits(std::string_view plain) {
  std::string digits;
  std::ranges::copy_if(plain, std::back_inserter(digits), isDigit);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    return 0;
  }
  return digits.find_last_not_of('0') - first + 1;
}

constexpr std::size_t kMaxAmountDigits = 15;

// "9.1.2024", "2024-11-09": three groups of digits joined by `separator`,
// each as long as its bounds allow; the numbers in their order.
struct Group {
  std::size_t shortest;
  std::size_t longest;
};
std::optional<std::array<int, 3>> numberGroups(std::string_view text, char separator,
                                               const std::array<Group, 3>& groups) {
  std::array<int, 3> numbers{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::size_t end = i + 1 < groups.size() ? text.find(separator) : text.size();
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view digits = text.substr(0, end);
    if (digits.size() < groups[i].shortest || digits.size() > groups[i].longest || !allDigits(digits)) {
      return std::nullopt;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), numbers[i]);
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return numbers;
}

}  // namespace

std::optional<std::string> normaliseAmount(std::string_view text) {
  std::string cleaned = withoutAmountSpace(text);
  if (const Sign* sign = signOf(cleaned)) {
    cleaned.erase(cleaned.starts_with(sign->sign) ? 0 : cleaned.size() - sign->sign.size(),
                  sign->sign.size());
  }
  const std::size_t lastPoint = cleaned.rfind('.');
  const std::size_t lastComma = cleaned.rfind(',');
  constexpr std::size_t none = std::string::npos;
  if (lastPoint != none && lastComma != none) {
    // Both kinds: the one that comes last is the decimal separator.
    if (lastPoint > lastComma) {
      if (!isValidGrouping(std::string_view(cleaned).substr(0, lastPoint), ',')) {
        return std::nullopt;
      }
      std::erase(cleaned, ',');
    } else {
      if (!isValidGrouping(std::string_view(cleaned).substr(0, lastComma), '.')) {
        return std::nullopt;
      }
      std::erase(cleaned, '.');
      cleaned[cleaned.find(',')] = '.';
    }
  } else if (lastComma != none || lastPoint != none) {
    auto plain = normaliseLoneSeparator(std::move(cleaned), lastComma != none ? ',' : '.');
    if (!plain) {
      return std::nullopt;
    }
    cleaned = std::move(*plain);
  }
  if (!isPlainDecimal(cleaned)) {
    return std::nullopt;
  }
  return cleaned;
}

std::expected<double, std::string> parseAmount(std::string_view text) {
  const std::string bad =
      "Неверная сумма «" + std::string(text) + "»: нужно число, например 1234,56, 1 234.56 или $1,234.56";
  const auto plain = normaliseAmount(text);
  if (!plain) {
    return std::unexpected(bad);
  }
  if (significantDigits(*plain) > kMaxAmountDigits) {
    return std::unexpected("Сумма «" + std::string(text) +
                           "» содержит больше 15 значащих цифр: точно её не посчитать, сократите её");
  }
  // Few digits can still be out of a double's range: a one and 400 zeros.
  double value = 0;
  const auto [end, ec] =
      std::from_chars(plain->data(), plain->data() + plain->size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != plain->data() + plain->size()) {
    return std::unexpected(bad);
  }
  return value;
}

std::string_view amountSignCurrency(std::string_view text) {
  const Sign* sign = signOf(withoutAmountSpace(text));
  return sign == nullptr ? "" : sign->currency;
}

std::expected<std::string, std::string> normaliseDate(std::string_view text, const models::CivilDay& today) {
  const std::string_view trimmed = base::TrimBlanks(text);
  const std::string folded = base::LowerLetters(trimmed);
  if (folded == "сегодня" || folded == "today") {
    return today.Dotted();
  }
  const auto refused = [&](const std::string& why) {
    return std::unexpected("Неверная дата «" + std::string(text) + "»: " + why);
  };
  auto numbers = numberGroups(trimmed, '.', {{{1, 2}, {1, 2}, {4, 4}}});
  if (numbers) {
    std::swap((*numbers)[0], (*numbers)[2]);  // as year, month, day
  } else {
    numbers = numberGroups(trimmed, '-', {{{4, 4}, {2, 2}, {2, 2}}});
  }
  if (!numbers) {
    return refused("нужна ДД.ММ.ГГГГ, Д.М.ГГГГ, ГГГГ-ММ-ДД или «сегодня», например 09.11.2024");
  }
  const models::CivilDay day{(*numbers)[0], (*numbers)[1], (*numbers)[2]};
  // The calendar's own check, in the words it has for the service's dates.
  const auto checked = models::ParseDotted(day.Dotted());
  if (!checked) {
    return refused(checked.error().Message());
  }
  return day.Dotted();
}

std::expected<std::string, std::string> normaliseDate(std::string_view text) {
  return normaliseDate(text, models::Date::Now(models::Zone::kLocal).Day());
}

std::string dayOrToday(std::string_view date) {
  return date.empty() ? models::Date::Now(models::Zone::kLocal).Day().Dotted() : std::string(date);
}

std::string bankURLProblem(std::string_view text) {
  // The date goes into the query; an address with a query or fragment of its
  // own would be sent somewhere else than the user wrote.
  if (text.find_first_of("?#") != std::string_view::npos) {
    return "в адресе не должно быть «?» и «#»: дата запроса добавляется к адресу программой";
  }
  auto url = http::URL::Parse(text);
  if (!url && url.error().Is(base::ErrNoLibrary)) {
    return "";  // not the address's fault: the download says what is missing
  }
  if (!url) {
    return "неверный адрес: " + url.error().Message();
  }
  if (url->Scheme() == "https") {
    return "";
  }
  if (url->Scheme() == "http" && http::IsLoopbackHost(url->Hostname())) {
    return "";
  }
  return "адрес должен начинаться с https:// (http допускается только для адресов этого компьютера)";
}

Parsed parseArgs(const std::vector<std::string>& args) {
  const auto fail = [](std::string why) { return Parsed{std::nullopt, std::move(why)}; };
  Command cmd;
  std::vector<std::string> positional;
  std::vector<const Option*> seen;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || !arg.starts_with('-') || arg == "-" || looksNegative(arg)) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t eq = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const Option* option = findOption(name);
    if (option == nullptr) {
      return fail("Неизвестный параметр " + name);
    }
    if (option == &kHelpOption || option == &kVersionOption) {
      Command asked;
      asked.kind = option == &kHelpOption ? Kind::kHelp : Kind::kVersion;
      return {asked, ""};
    }
    if (std::ranges::find(seen, option) != seen.end()) {
      return fail("Параметр " + std::string(option->name) + " указан дважды");
    }
    seen.push_back(option);
    std::string value;
    if (option->value == Value::kNone) {
      if (eq != std::string::npos) {
        return fail("Параметр " + std::string(option->name) + " не принимает значения");
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (option->value == Value::kRequired && i + 1 < args.size() &&
               (!args[i + 1].starts_with('-') || args[i + 1] == "-")) {
      value = args[++i];
    }
    if (option->value == Value::kRequired && value.empty()) {
      return fail(std::string(option->missingValue));
    }
    if (std::string why = apply(option, value, cmd); !why.empty()) {
      return fail(std::move(why));
    }
  }
  if (cmd.offline && cmd.noStore) {
    return fail(
        "Параметры --offline и --no-store вместе не имеют смысла: без сети курсы берутся только из "
        "сохранённых");
  }
  if (std::ranges::find(seen, &kJSON) != seen.end() && std::ranges::find(seen, &kCSV) != seen.end()) {
    return fail("Параметры --json и --csv вместе не имеют смысла: выберите один формат");
  }
  if (positional.empty()) {
    return fail("Не указана команда (" + verbList() + ")");
  }
  const auto verb = std::ranges::find(kVerbs, positional[0], &Verb::name);
  if (verb == std::end(kVerbs)) {
    return fail("Неизвестная команда " + positional[0] + " (нужна " + verbList() + ")");
  }
  const std::span<const std::string> words = std::span(positional).subspan(1);
  if (words.size() < verb->minWords || words.size() > verb->maxWords) {
    return fail(std::string(verb->wrongCount));
  }
  for (const Option* option : seen) {
    const bool csvOfAList = option == &kCSV && verb->kind == Kind::kConvert && !cmd.file.empty();
    if ((option->commands & bit(verb->kind)) == 0 && !csvOfAList) {
      return fail("Параметр " + std::string(option->name) + " относится только к " +
                  commandsIn(option->commands, option == &kCSV ? "convert --file" : ""));
    }
  }
  cmd.kind = verb->kind;
  if (std::string why = verb->fill(words, cmd); !why.empty()) {
    return fail(std::move(why));
  }
  return {cmd, ""};
}

}  // namespace zentora::cli::detail
