/*
 * Converts a list of payments from a delimited text file or standard input into rubles and writes
 * rows and totals as a table, CSV or JSON. PaymentReader turns bytes into decoded records,
 * settling encoding and separator from the start of the input. findColumns reads the first record
 * as a header or a payment and so fixes the layout. Batch takes records in chunks: it parses rows,
 * fetches the documents of the days they need, converts, writes, and adds the totals last. A
 * faulty row becomes an error row and the run goes on; a read error ends it.
 */
#include "cli/batch.h"

#include <gmpxx.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/records.h"
#include "base/ascii.h"
#include "base/env.h"
#include "base/utf8.h"
#include "base/windows1251.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "converter/money.h"
#include "models/currency.h"
#include "models/date.h"
#include "store/store.h"

namespace zentora::cli {
namespace detail {
namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::string_view kBinary = "в нём есть нулевые байты: это не текст, а двоичный файл";
// The order settles ties: chooseSeparator gives up its choice only for a strictly better one, so a
// semicolon wins over a tab or a comma that does equally well.
constexpr char kSeparators[] = {';', '\t', ','};

// A row of separators alone, such as ";;", is blank too, so read passes over it as it does over an
// empty line.
bool isBlank(const std::vector<std::string>& cells) {
  return std::ranges::all_of(cells, [](const std::string& cell) { return base::TrimBlanks(cell).empty(); });
}

bool validUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const base::Utf8Char c = base::DecodeUtf8(text, at);
    if (c.size == 0) {
      return false;
    }
    at += c.size;
  }
  return true;
}

// The text with every byte that is no part of a well-formed sequence as U+FFFD.
std::string replaceBroken(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char c = base::DecodeUtf8(text, at);
    if (c.size == 0) {
      // One mark stands for one bad byte, and decoding resumes at the very next one, so good text
      // after a fault survives: "a", 0xFF, "b" gives "a", U+FFFD, "b".
      out += "\uFFFD";
      ++at;
    } else {
      out.append(text.substr(at, c.size));
      at += c.size;
    }
  }
  return out;
}

// A header's name as written, without blanks and byte order marks around it.
std::string trimmedText(std::string_view text) {
  std::string_view trimmed = base::TrimUnicodeSpace(text);
  // The mark takes three bytes in UTF-8. This is a loop because trimming the blanks behind one
  // mark may uncover another.
  while (trimmed.starts_with("\uFEFF")) {
    trimmed = base::TrimUnicodeSpace(trimmed.substr(3));
  }
  return std::string(trimmed);
}

// A header's name as compared: without blanks and byte order marks around it,
// Latin and Russian letters in lower case.
std::string foldName(std::string_view text) {
  const std::string trimmed = trimmedText(text);
  std::string out;
  for (std::size_t at = 0; at < trimmed.size();) {
    const base::Utf8Char c = base::DecodeUtf8(trimmed, at);
    if (c.size == 0) {
      // A byte that does not decode is copied as it is; stepping over it keeps the loop moving.
      out += trimmed[at++];
      continue;
    }
    char32_t cp = c.cp;
    if (cp >= U'A' && cp <= U'Z') {
      cp += U'a' - U'A';
    } else if (cp >= U'\u0410' && cp <= U'\u042F') {
      cp += U'\u0430' - U'\u0410';
    } else if (cp == U'\u0401') {
      // Ё lies outside the block from А to Я, and its small letter is 0x50 away rather than 0x20,
      // so it needs a case of its own.
      cp = U'\u0451';
    }
    base::AppendUtf8(cp, out);
    at += c.size;
  }
  return out;
}

// The three columns a payment needs, by the names a header may give them.
struct Needed {
  std::string_view russian;  // as folded
  std::string_view english;
  std::string_view shown;  // in messages
  // A pointer to member, so that findColumns can store the positions in one loop instead of a
  // branch per column.
  std::size_t PaymentColumns::*index;
};
constexpr Needed kNeeded[] = {
    {"дата", "date", "«Дата» (date)", &PaymentColumns::date},
    {"сумма", "amount", "«Сумма» (amount)", &PaymentColumns::amount},
    {"валюта", "currency", "«Валюта» (currency)", &PaymentColumns::currency},
};

}  // namespace

// One known name makes the row a header, and then the other two are required: "Дата;Сумма" is
// refused for want of a currency. With no known name the row is taken for a payment in the order
// date, amount, currency, and the positions keep their defaults. The error is a phrase for the
// user without the source's name, which Batch::Run puts in front.
std::expected<PaymentColumns, std::string> findColumns(const std::vector<std::string>& first) {
  PaymentColumns columns;
  std::vector<std::optional<std::size_t>> found(std::size(kNeeded));
  bool named = false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const std::string name = foldName(first[i]);
    for (std::size_t n = 0; n < std::size(kNeeded); ++n) {
      if (name != kNeeded[n].russian && name != kNeeded[n].english) {
        continue;
      }
      // The Russian and the English name share one slot, so "Дата" and "date" in the same header
      // count as a repeat.
      if (found[n]) {
        return std::unexpected("столбец " + std::string(kNeeded[n].shown) + " назван в заголовке дважды");
      }
      found[n] = i;
      named = true;
    }
  }
  if (named) {
    for (std::size_t n = 0; n < std::size(kNeeded); ++n) {
      const auto& column = found[n];
      if (!column) {
        return std::unexpected("в заголовке нет столбца " + std::string(kNeeded[n].shown));
      }
      columns.*kNeeded[n].index = *column;
    }
    columns.header = true;
    for (std::size_t i = 0; i < first.size(); ++i) {
      // A position that none of the needed columns took is carried through to the output, under
      // its name as written rather than as folded.
      if (std::ranges::find(found, std::optional(i)) == found.end()) {
        columns.carried.emplace_back(i, trimmedText(first[i]));
      }
    }
    return columns;
  }
  // A digit tells a payment from a header of unknown names: "Name;Sum;Code" has none, so the user
  // is told about the header and not about the number of columns.
  const bool digits = std::ranges::any_of(
      first, [](const std::string& cell) { return cell.find_first_of("0123456789") != std::string::npos; });
  if (!digits) {
    return std::unexpected(
        "в первой строке нет ни платежа, ни заголовка со столбцами «Дата», «Сумма», «Валюта» "
        "(date, amount, currency)");
  }
  if (first.size() < 3) {
    return std::unexpected(
        "в первой строке меньше трёх столбцов: нужны дата, сумма и валюта через запятую, точку с "
        "запятой или табуляцию");
  }
  for (std::size_t i = 3; i < first.size(); ++i) {
    // These columns have no name; setColumns makes one from the position.
    columns.carried.emplace_back(i, "");
  }
  return columns;
}

namespace {

// The day as the command line reads dates, as the service wants it
// (DD.MM.YYYY), or the reason.
std::expected<std::string, std::string> readDay(std::string_view text) {
  return normaliseDate(base::TrimUnicodeSpace(text));
}

// What the first record looks like with a separator: a header of the
// needed names beats a row that reads as a payment, which beats three cells.
int layoutScore(const std::vector<std::string>& cells) {
  const auto columns = findColumns(cells);
  if (!columns) {
    // A layout findColumns refuses still gets a score, so that it loses to one that can be used.
    return 0;
  }
  if (columns->header) {
    return 3;
  }
  // Cells 0 and 2 exist here, because without a header findColumns refuses a row of fewer than
  // three. The amount takes no part in the test.
  const bool payment =
      readDay(cells[0]).has_value() && models::ParseCurrencyCode(base::TrimBlanks(cells[2])).has_value();
  return payment ? 2 : 1;
}

}  // namespace

// Drops the consumed bytes from the front of the buffer, then appends up to kReadBytes new ones.
// Offsets into the buffer shift by the old pos_, so a caller must keep its own relative to pos_,
// as read does, and hold no view of buffer_ across the call.
std::expected<void, std::string> PaymentReader::fill() {
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t had = buffer_.size();
  // The buffer grows by a whole block for the read and is then cut to what arrived: 100 bytes left
  // over and a last read of 10 make 110.
  buffer_.resize(had + kReadBytes);
  errno = 0;
  in_.read(buffer_.data() + had, static_cast<std::streamsize>(kReadBytes));
  buffer_.resize(had + static_cast<std::size_t>(in_.gcount()));
  if (in_.bad()) {
    // Saved before the message is built, since that work may itself change errno. It was cleared
    // before the read so that an older failure is not reported here.
    const int saved = errno;
    return std::unexpected(
        "ошибка чтения" +
        (saved != 0 ? ": " + std::error_code(saved, std::generic_category()).message() : std::string()));
  }
  // A read that gets fewer bytes than it asked for fails the stream, which marks the end. Input
  // that fills its last block exactly needs one more read, which adds nothing.
  if (!in_) {
    eof_ = true;
  }
  return {};
}

// Splits one record off the buffer, starting at "at", which moves only when kRecord is returned.
// On kMore the partial fields are worthless: the caller loads more and scans the record again from
// its start, so no state passes between calls. lineEnds counts the line breaks gone by, those
// inside quotes included, for the line numbers read keeps.
PaymentReader::Scan PaymentReader::scan(char separator, std::size_t& at, std::vector<std::string>& fields,
                                        std::size_t& lineEnds) const {
  fields.clear();
  lineEnds = 0;
  const std::size_t start = at;
  const std::size_t n = buffer_.size();
  if (at == n) {
    return eof_ ? Scan::kEnd : Scan::kMore;
  }
  std::string field;
  bool quoted = false;
  bool fieldStart = true;
  std::size_t i = at;
  while (true) {
    // Tested before more input is asked for, so an unclosed quote cannot make the buffer grow to
    // the size of the whole file.
    if (i - start > kMaxRecordBytes) {
      return Scan::kTooLong;
    }
    if (i == n) {
      if (!eof_) {
        return Scan::kMore;
      }
      // The last row without a line end; an unclosed quote ends here too.
      fields.push_back(std::move(field));
      // With "at" at the end of the buffer the next call returns kEnd, so a missing final line end
      // costs no row and adds none.
      at = i;
      return Scan::kRecord;
    }
    const char c = buffer_[i];
    if (c == '\0') {
      return Scan::kBinary;
    }
    // CRLF, LF or a lone CR: a line end; whether a CR stands alone is known
    // only once the next byte is.
    std::size_t lineEnd = 0;
    if (c == '\n') {
      lineEnd = 1;
    } else if (c == '\r') {
      // Taken for a lone CR here, the LF that may open the next block would count as a further
      // empty line, and later line numbers would be one too high.
      if (i + 1 == n && !eof_) {
        return Scan::kMore;
      }
      lineEnd = i + 1 < n && buffer_[i + 1] == '\n' ? 2 : 1;
    }
    if (quoted) {
      if (c == '"') {
        // A quote at the end of the buffer may be the first half of a doubled one, which stands
        // for a single quote: "a""b" reads as a"b.
        if (i + 1 == n && !eof_) {
          return Scan::kMore;
        }
        if (i + 1 < n && buffer_[i + 1] == '"') {
          field += '"';
          i += 2;
        } else {
          quoted = false;
          ++i;
        }
        continue;
      }
      if (lineEnd > 0) {
        ++lineEnds;
        // Inside quotes a line end is part of the text and is kept as written, so a CRLF stays two
        // bytes.
        field.append(buffer_, i, lineEnd);
        i += lineEnd;
        continue;
      }
      field += c;
      ++i;
      continue;
    }
    if (c == separator) {
      fields.push_back(std::move(field));
      field.clear();
      fieldStart = true;
      ++i;
      continue;
    }
    if (lineEnd > 0) {
      fields.push_back(std::move(field));
      ++lineEnds;
      at = i + lineEnd;
      return Scan::kRecord;
    }
    // A quote opens a quoted cell only as its very first character. Elsewhere it is plain text, so
    // 5"x keeps its quote.
    if (c == '"' && fieldStart) {
      quoted = true;
    } else {
      field += c;
    }
    // It stays false after a closing quote as well, so what follows is added to the same cell:
    // "ab"c reads as abc.
    fieldStart = false;
    ++i;
  }
}

void PaymentReader::decideEncoding() {
  std::string_view start(buffer_);
  start.remove_prefix(pos_);
  if (base::IsAscii(start)) {
    return;  // the first row with other bytes decides
  }
  // A sequence cut off by the end of what was read is not a fault.
  if (!eof_) {
    std::size_t cut = start.size();
    // A UTF-8 sequence has at most four bytes, so a cut one leaves at most three. The loop steps
    // back over continuation bytes to the byte that opens the sequence, 0xC0 or above, and drops
    // it with them: a block ending in 0xD0, the first half of "д", is judged without that byte.
    for (std::size_t back = 0; back < 3 && cut > 0; ++back) {
      const auto b = static_cast<unsigned char>(start[cut - 1]);
      if (b < 0x80) {
        break;
      }
      --cut;
      if (b >= 0xC0) {
        start = start.substr(0, cut);
        break;
      }
    }
  }
  encoding_ = validUtf8(start) ? Encoding::kUtf8 : Encoding::kWindows1251;
}

// Takes the cells out of raw. While the encoding is unknown, a pure ASCII row leaves it so, and
// the first other row decides for the rest of the input. Once it is UTF-8, bad bytes mark their
// own row with a problem and do not stop the reading.
PaymentRecord PaymentReader::decode(std::vector<std::string>& raw, std::size_t line) {
  PaymentRecord record{.line = line, .cells = {}, .problem = {}};
  if (encoding_ == Encoding::kUnknown &&
      !std::ranges::all_of(raw, [](const std::string& cell) { return base::IsAscii(cell); })) {
    encoding_ = std::ranges::all_of(raw, [](const std::string& cell) { return validUtf8(cell); })
                    ? Encoding::kUtf8
                    : Encoding::kWindows1251;
  }
  record.cells.reserve(raw.size());
  for (std::string& cell : raw) {
    if (encoding_ == Encoding::kWindows1251) {
      record.cells.push_back(base::DecodeWindows1251(cell));
    } else if (validUtf8(cell)) {
      record.cells.push_back(std::move(cell));
    } else {
      record.problem = "В строке есть байты, которые не читаются как текст UTF-8, как остальной файл";
      record.cells.push_back(replaceBroken(cell));
    }
  }
  return record;
}

// With consume false this only looks ahead: pos_ and line_ stay put, so chooseSeparator can read
// the same first row with one separator after another. That is why progress lives in "at" and
// "line" until a record is found. An empty optional means the end of the input.
std::expected<std::optional<PaymentRecord>, std::string> PaymentReader::read(char separator, bool consume) {
  std::vector<std::string> raw;
  std::size_t at = pos_;
  std::size_t line = line_;
  while (true) {
    std::size_t lineEnds = 0;
    std::size_t next = at;
    switch (scan(separator, next, raw, lineEnds)) {
      case Scan::kMore: {
        // The buffer moves: positions are kept from its start.
        const std::size_t skipped = at - pos_;
        if (auto ok = fill(); !ok) {
          return std::unexpected(ok.error());
        }
        at = pos_ + skipped;
        continue;
      }
      case Scan::kEnd:
        if (consume) {
          pos_ = at;
          line_ = line;
        }
        return std::nullopt;
      case Scan::kTooLong:
        return std::unexpected("строка " + std::to_string(line) + " длиннее " +
                               std::to_string(kMaxRecordBytes / 1024) +
                               " КиБ: так длинно строки платежей не бывают (не закрыта кавычка?)");
      case Scan::kBinary:
        return std::unexpected(std::string(kBinary));
      case Scan::kRecord:
        break;
    }
    const std::size_t recordLine = line;
    line += lineEnds;
    at = next;
    if (isBlank(raw)) {
      continue;
    }
    // Blank lines passed on the way are consumed together with the record.
    if (consume) {
      pos_ = at;
      line_ = line;
    }
    return decode(raw, recordLine);
  }
}

// Reads the first row with each separator and keeps the one whose layout scores best. For
// "15.03.2024;100,50;USD" the semicolon gives three cells, while the comma gives two,
// "15.03.2024;100" and "50;USD", and the tab one; both of those score 0.
std::expected<void, std::string> PaymentReader::chooseSeparator() {
  int best = -1;
  std::size_t bestCells = 0;
  for (const char separator : kSeparators) {
    auto first = read(separator, false);
    if (!first) {
      return std::unexpected(first.error());
    }
    const auto& record = *first;
    if (!record) {
      return {};  // nothing but blank lines: Next says so
    }
    const int score = layoutScore(record->cells);
    const std::size_t cells = record->cells.size();
    // Since best starts at -1, the first separator is taken even with a score of 0; findColumns
    // then tells the user, through Run, what is wrong with the row.
    if (score > best || (score == best && cells > bestCells)) {
      best = score;
      bestCells = cells;
      separator_ = separator;
    }
  }
  return {};
}

// The first call also loads the first block and settles encoding and separator. A failure is
// remembered and given again by later calls. After the end, further calls give an empty optional
// again, which the loop in Batch::Run relies on.
std::expected<std::optional<PaymentRecord>, std::string> PaymentReader::Next() {
  if (failure_) {
    return std::unexpected(*failure_);
  }
  if (!started_) {
    started_ = true;
    auto start = [&]() -> std::expected<void, std::string> {
      if (auto ok = fill(); !ok) {
        return ok;
      }
      const std::string_view head(buffer_);
      if (head.starts_with("\xEF\xBB\xBF")) {
        pos_ = 3;
        // The mark settles the encoding by itself, so bad bytes further on become problems of
        // their rows and not a reason to try windows-1251.
        encoding_ = Encoding::kUtf8;
      } else if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        // Tested before the search for NUL bytes: Latin letters and digits in UTF-16 are full of
        // them, and the file would be called binary.
        return std::unexpected(
            "он в кодировке UTF-16: сохраните его как CSV в кодировке UTF-8 или windows-1251");
      } else if (head.find('\0') != std::string_view::npos) {
        // Text has no NUL bytes; what has them near its start is no list to read.
        return std::unexpected(std::string(kBinary));
      } else {
        decideEncoding();
      }
      return chooseSeparator();
    };
    if (auto ok = start(); !ok) {
      failure_ = ok.error();
      return std::unexpected(*failure_);
    }
  }
  auto got = read(separator_, true);
  if (!got) {
    failure_ = got.error();
  }
  return got;
}

}  // namespace detail

namespace {

using detail::PaymentColumns;
using detail::PaymentReader;
using detail::PaymentRecord;

// Rows read, fetched and written at a time: the memory a list needs, whatever
// its length. A chunk ends at whichever limit comes first.
constexpr std::size_t kChunkRows = 1000;
// Checked before a row is added, so a chunk may pass this limit by the size of its last row.
constexpr std::size_t kChunkBytes = 1024 * 1024;
// The days' documents kept between chunks: a list in date order never asks
// for a day twice; one with more days than this, out of order, asks the
// rate store (or, with --no-store, the bank) again for a day it has left.
constexpr std::size_t kKeptDays = 512;

// Kopecks (or cents) of a sum the converter rounded to two places, exactly:
// the digits of its shortest decimal text, the same the row shows.
mpz_class hundredths(double x) {
  // Without the comma "1234,56" is 123456 kopecks. Totals are added in such whole numbers because
  // sums of doubles drift: 0.1 + 0.2 is not exactly 0.3.
  std::string digits = converter::FormatNumber(x, 2, converter::Grouping::kPlain);
  std::erase(digits, ',');
  return mpz_class(digits, 10);  // "010" is ten kopecks, not octal
}

// The way back from hundredths: 123456 with two decimal places is 1234.56.
models::Decimal decimalOf(const mpz_class& hundredths) {
  return models::Decimal{.Units = hundredths.get_str(), .Scale = 2};
}

// One payment of a chunk, as read and, once its day is at hand, converted.
struct Payment {
  // The line of the input on which the record starts, not the number of the row; error messages
  // quote it.
  std::size_t line = 0;
  std::vector<std::string> cells;
  std::string day;  // DD.MM.YYYY, when the date could be read
  double amount = 0;
  std::string currency;
  // False for rubles, which are converted without looking into days_.
  bool needsDocument = false;
  std::string error;  // empty while the row can be converted
};

// Both sums start at zero, so the entry that byCurrency_[code] creates on first sight can be added
// to at once.
struct CurrencyTotal {
  mpz_class amount;  // cents
  mpz_class rubles;  // kopecks
};

// One run over one list: totals and counters only grow, so an object serves a single Run.
// setColumns must come before the writer is made and the first row is parsed, and fetchDays before
// convertAndWrite for the same chunk.
class Batch {
 public:
  Batch(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err)
      : cmd_(cmd), session_(session), out_(out), err_(err) {}

  int Run(std::istream& in, const std::string& where);

 private:
  void setColumns(const PaymentColumns& columns);
  Payment readPayment(PaymentRecord record) const;
  void fetchDays(const std::vector<Payment>& chunk);
  void convertAndWrite(std::vector<Payment>& chunk);
  void writeTotals();
  // A cell that a short row lacks reads as empty, so readPayment reports it as a missing value.
  std::string cell(const Payment& p, std::size_t index) const {
    return index < p.cells.size() ? p.cells[index] : std::string();
  }

  const detail::Command& cmd_;
  Session& session_;
  std::ostream& out_;
  std::ostream& err_;
  PaymentColumns layout_;
  std::vector<Column> columns_;
  std::optional<TableWriter> writer_;
  // The human table's latest chunk, written with the next one or with the
  // totals: a list of one chunk has its totals as wide as its rows.
  std::vector<std::vector<Cell>> held_;
  // A failed request is kept like a document: further rows of that day get the same error without
  // a new request until the day is dropped.
  std::map<std::string, base::Result<converter::RatesPtr>> days_;
  // Totals of the rows converted.
  mpz_class rubles_;
  // Ordered by code, and so are the currencies in the totals.
  std::map<std::string, CurrencyTotal> byCurrency_;
  std::size_t rows_ = 0;
  std::size_t failed_ = 0;
  std::optional<base::Error> firstCause_;
};

// The order is eight fixed columns, the carried ones, then the error. convertAndWrite and
// writeTotals fill their rows by position in this same order, so a change here must be made there
// too.
void Batch::setColumns(const PaymentColumns& columns) {
  layout_ = columns;
  columns_ = {{"Дата", "date"},       {"Валюта", "currency"},
              {"Сумма", "amount"},    {"Дата курса", "rateDate"},
              {"Номинал", "nominal"}, {"Курс", "rate"},
              {"Рубли", "rub"},       {"Строка для документов", "result"}};
  // "error" is reserved although its column is added last, so a carried column of that name
  // becomes error_2.
  std::set<std::string> keys = {"date", "currency", "amount", "rateDate", "nominal",
                                "rate", "rub",      "result", "error"};
  for (const auto& [index, name] : layout_.carried) {
    // Counted from one: without a header the fourth cell, index 3, is column_4.
    const std::string number = std::to_string(index + 1);
    Column column{name.empty() ? "Столбец " + number : name, name.empty() ? "column_" + number : name};
    // Two columns of one name would be one JSON member: the later is told apart.
    for (int n = 2; keys.contains(column.key); ++n) {
      // Built from the first name again on every turn, so a third "note" becomes note_3 and not
      // note_2_3.
      column.key = (name.empty() ? "column_" + number : name) + "_" + std::to_string(n);
    }
    keys.insert(column.key);
    columns_.push_back(std::move(column));
  }
  columns_.push_back({"Ошибка", "error"});
}

// Stops at the first fault, looking at the date, then the amount, then the currency. A non-empty
// error is what the later steps go by; the cells stay as read, so that the error row can show
// them.
Payment Batch::readPayment(PaymentRecord record) const {
  Payment p;
  p.line = record.line;
  p.cells = std::move(record.cells);
  if (!record.problem.empty()) {
    p.error = record.problem;
    return p;
  }
  // Cells past the first row's are kept nowhere: a row that has more, and not
  // empty ones, is not converted rather than cut short.
  std::size_t width = 3 + layout_.carried.size();
  // The width is that of the first row: a header of four cells has the three needed and one
  // carried. Extra cells that are blank, as trailing separators leave, are let through.
  for (std::size_t i = width; i < p.cells.size(); ++i) {
    if (!base::TrimBlanks(p.cells[i]).empty()) {
      p.error = "В строке " + std::to_string(p.cells.size()) + " столбцов, а в " +
                (layout_.header ? "заголовке " : "первой строке ") + std::to_string(width);
      return p;
    }
  }
  const std::string date = cell(p, layout_.date);
  const std::string amount = cell(p, layout_.amount);
  const std::string currency(base::TrimUnicodeSpace(cell(p, layout_.currency)));
  if (base::TrimUnicodeSpace(date).empty()) {
    p.error = "Нет даты";
    return p;
  }
  auto day = detail::readDay(date);
  if (!day) {
    p.error = day.error();
    return p;
  }
  p.day = *day;
  if (base::TrimUnicodeSpace(amount).empty()) {
    p.error = "Нет суммы";
    return p;
  }
  auto value = detail::parseAmount(base::TrimUnicodeSpace(amount));
  if (!value) {
    p.error = value.error();
    return p;
  }
  p.amount = *value;
  if (currency.empty()) {
    p.error = "Нет валюты";
    return p;
  }
  auto code = models::ParseCurrencyCode(currency);
  if (!code) {
    p.error = app::BadCurrencyMessage(currency);
    return p;
  }
  // The parsed code is stored rather than the text of the cell, so the totals are keyed by the
  // code's own spelling.
  p.currency = code->String();
  p.needsDocument = *code != models::kRUB;
  return p;
}

void Batch::fetchDays(const std::vector<Payment>& chunk) {
  // A set, so a thousand payments of one day ask for a single document.
  std::set<std::string> needed;
  for (const Payment& p : chunk) {
    if (p.error.empty() && p.needsDocument) {
      needed.insert(p.day);
    }
  }
  // Cleared only past the limit, and days this chunk needs are spared. Up to 512 may stay while a
  // chunk of 1000 rows adds up to 1000 more, so the map holds at most 1512.
  if (days_.size() > kKeptDays) {
    std::erase_if(days_, [&](const auto& entry) { return !needed.contains(entry.first); });
  }
  std::vector<std::string> days;
  for (const std::string& day : needed) {
    if (!days_.contains(day)) {
      days.push_back(day);
    }
  }
  if (days.empty()) {
    return;
  }
  app::App& app = session_.App();
  std::vector<base::Result<converter::RatesPtr>> got(days.size());
  std::mutex mu;
  std::size_t next = 0;
  // The lock covers only the choice of an index; the request runs outside it, or the threads would
  // wait for one another. An index goes to one thread, and got keeps its size, so the results need
  // no lock.
  const auto work = [&] {
    while (true) {
      std::size_t i = 0;
      {
        const std::lock_guard lock(mu);
        if (next == days.size()) {
          return;
        }
        i = next++;
      }
      got[i] = app.Document(days[i]);
    }
  };
  {
    std::vector<std::jthread> helpers;
    // Counts from one because this thread works as well: three days, if the limit allows three at
    // once, start two helpers.
    for (std::size_t n = 1; n < std::min(detail::kParallelDownloads, days.size()); ++n) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer at once; this thread does the rest
      }
    }
    // The helpers are joined where this block closes, so got is complete before it is read below,
    // and the variables they share outlive them.
    work();
  }
  for (std::size_t i = 0; i < days.size(); ++i) {
    days_.insert_or_assign(days[i], std::move(got[i]));
  }
}

// Needs fetchDays to have run on the same chunk, as days_.at throws for a day that is absent.
// Faulty rows are written too, in their place among the others.
void Batch::convertAndWrite(std::vector<Payment>& chunk) {
  app::App& app = session_.App();
  std::vector<std::vector<Cell>> rows;
  rows.reserve(chunk.size());
  for (Payment& p : chunk) {
    ++rows_;
    app::App::ConvertOutcome got;
    if (p.error.empty()) {
      const app::ConvertRequest request{.Amount = p.amount, .Currency = p.currency, .Date = p.day};
      if (!p.needsDocument) {
        got = app.Conversion(request);
      } else if (const auto& document = days_.at(p.day); document) {
        got = app.ConversionIn(request, **document);
      } else {
        got.response.Error =
            app::UserMessage(document.error(), {.currency = models::Currency(p.currency), .day = p.day});
        got.cause = document.error();
      }
      if (!got.response.Success) {
        p.error = got.response.Error;
        // The first underlying error goes to session_.Fail at the end of the run. Rows that failed
        // in parsing have none to give.
        if (!firstCause_ && got.cause) {
          firstCause_ = got.cause;
        }
      }
    }
    std::vector<Cell> row;
    row.reserve(columns_.size());
    if (p.error.empty()) {
      const app::ConvertResponse& r = got.response;
      const mpz_class amount = hundredths(r.SourceAmount);
      const mpz_class rubles = hundredths(r.TargetAmountRUB);
      // The totals add up the rounded sums shown in the rows, so the column agrees with its total
      // to the kopeck.
      rubles_ += rubles;
      CurrencyTotal& total = byCurrency_[r.Currency];
      total.amount += amount;
      total.rubles += rubles;
      row = {Cell::Day(*models::ParseDotted(p.day)), Cell::Text(r.Currency),
             Cell::Decimal(decimalOf(amount)),       Cell::Day(got.quote.actualDate.Day()),
             Cell::Integer(got.quote.nominal),       Cell::Decimal(got.quote.value),
             Cell::Decimal(decimalOf(rubles)),       Cell::Text(cmd_.datedLine ? r.DatedResult : r.Result)};
    } else {
      ++failed_;
      ErrorLine(err_, "Строка " + std::to_string(p.line) + ": " + p.error);
      const auto asRead = [&](std::size_t index) {
        return index < p.cells.size() ? Cell::Text(p.cells[index]) : Cell::Empty();
      };
      // The date, currency and amount as the input had them, in the order of the output, then five
      // blanks for what could not be worked out.
      row = {asRead(layout_.date),
             asRead(layout_.currency),
             asRead(layout_.amount),
             Cell(),
             Cell(),
             Cell(),
             Cell(),
             Cell()};
    }
    for (const auto& carried : layout_.carried) {
      row.push_back(carried.first < p.cells.size() ? Cell::Text(p.cells[carried.first]) : Cell::Empty());
    }
    row.push_back(p.error.empty() ? Cell::Empty() : Cell::Text(p.error));
    rows.push_back(std::move(row));
  }
  if (cmd_.format == Format::kTable) {
    if (!held_.empty()) {
      // Made (in run) before the first row is read.
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
      writer_->Write(held_);
    }
    held_ = std::move(rows);
    return;
  }
  writer_->Write(rows);
}

void Batch::writeTotals() {
  const std::string failedNote = failed_ == 0 ? ""
                                              : "Не вошли строки с ошибками: " + std::to_string(failed_) +
                                                    " из " + std::to_string(rows_);
  // Run opened the object with its "rows" member before the writer began; the totals and the
  // closing brace are written here by hand. Sums go out as decimal text rather than as JSON
  // numbers.
  if (cmd_.format == Format::kJSON) {
    // Made (in run) before the first row is read.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    writer_->End();
    auto currencies = nlohmann::ordered_json::array();
    for (const auto& [code, total] : byCurrency_) {
      currencies.push_back({{"currency", code},
                            {"amount", decimalOf(total.amount).Text('.')},
                            {"rub", decimalOf(total.rubles).Text('.')}});
    }
    nlohmann::ordered_json totals = {{"rub", decimalOf(rubles_).Text('.')},
                                     {"currencies", std::move(currencies)},
                                     {"rows", rows_},
                                     {"failed", failed_}};
    out_ << ",\"totals\":" << app::EncodeJSON(totals) << "}\n";
    return;
  }
  // The last rows: one per currency, then the whole in rubles.
  const std::string label = cmd_.format == Format::kCSV ? "total" : "Итого";
  const auto totalRow = [&](Cell currency, Cell amount, const mpz_class& rubles, const std::string& note) {
    std::vector<Cell> row = {Cell::Text(label),
                             std::move(currency),
                             std::move(amount),
                             Cell(),
                             Cell(),
                             Cell(),
                             Cell::Decimal(decimalOf(rubles)),
                             Cell()};
    // The carried columns stay blank and the note lands under the error column: with two carried
    // there are 11 columns, so the 8 cells grow to 10 and the note is the eleventh.
    row.resize(columns_.size() - 1);
    row.push_back(note.empty() ? Cell::Empty() : Cell::Text(note));
    return row;
  };
  std::vector<std::vector<Cell>> rows;
  rows.reserve(byCurrency_.size() + 1);
  for (const auto& [code, total] : byCurrency_) {
    rows.push_back(totalRow(Cell::Text(code), Cell::Decimal(decimalOf(total.amount)), total.rubles, ""));
  }
  rows.push_back(totalRow(Cell(), Cell(), rubles_, failedNote));
  // For a table held_ still has the last chunk, so its rows and the totals are laid out together;
  // for CSV it is empty here.
  held_.insert(held_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  writer_->Write(held_);
  writer_->End();
}

// A refusal before the writer is made leaves the output untouched. After that, rows go out chunk
// by chunk, and a later read error cannot take them back.
int Batch::Run(std::istream& in, const std::string& where) {
  const auto refuse = [&](const std::string& why) {
    ErrorLine(err_, "Не удалось прочитать платежи из " + where + ": " + why);
    return kExitFailure;
  };
  PaymentReader reader(in);
  auto first = reader.Next();
  if (!first) {
    return refuse(first.error());
  }
  auto& firstRecord = *first;
  if (!firstRecord) {
    return refuse("в нём нет ни одной строки");
  }
  auto layout = detail::findColumns(firstRecord->cells);
  if (!layout) {
    return refuse(layout.error());
  }
  setColumns(*layout);
  std::optional<PaymentRecord> pending;
  if (!layout->header) {
    // Without a header the first record is itself a payment, so it waits here to open the first
    // chunk.
    pending = std::move(*firstRecord);
  }
  writer_.emplace(out_, cmd_.format, columns_);
  if (cmd_.format == Format::kJSON) {
    out_ << "{\"rows\":";
  }
  bool any = false;
  while (true) {
    std::vector<Payment> chunk;
    std::size_t bytes = 0;
    std::optional<std::string> broken;
    while (chunk.size() < kChunkRows && bytes < kChunkBytes) {
      if (!pending) {
        auto next = reader.Next();
        if (!next) {
          broken = next.error();
          break;
        }
        auto& record = *next;
        if (!record) {
          break;
        }
        pending = std::move(*record);
      }
      for (const std::string& c : pending->cells) {
        bytes += c.size();
      }
      chunk.push_back(readPayment(std::move(*pending)));
      pending.reset();
    }
    // A last chunk cut short by the end of the input is written first; the next round asks the
    // reader again, gets the end again, and leaves here.
    if (chunk.empty() && !broken) {
      break;
    }
    if (!chunk.empty()) {
      any = true;
      fetchDays(chunk);
      convertAndWrite(chunk);
    }
    if (broken) {
      // What was read stands written; a list cut short gets no totals, which
      // would pass for the whole.
      if (!held_.empty()) {
        writer_->Write(held_);
      }
      out_.flush();
      return refuse(*broken);
    }
  }
  if (!any) {
    return refuse("в нём только заголовок, платежей нет");
  }
  writeTotals();
  if (failed_ > 0) {
    return session_.Fail(err_,
                         "Не пересчитано строк: " + std::to_string(failed_) + " из " + std::to_string(rows_),
                         firstCause_);
  }
  return kExitOK;
}

}  // namespace

int RunConvertFile(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  Batch batch(cmd, session, out, err);
  if (cmd.file == "-") {
    return batch.Run(std::cin, "стандартного ввода");
  }
  const std::filesystem::path path = base::PathFromUtf8(cmd.file);
  const std::string where = "файла «" + cmd.file + "»";
  std::error_code ec;
  // Tested apart because on some systems a folder opens without an error and fails only when read.
  // With ec a missing path does not throw: it gives false, and the opening below reports it.
  if (std::filesystem::is_directory(path, ec)) {
    ErrorLine(err, "Не удалось прочитать платежи из " + where + ": это папка");
    return kExitFailure;
  }
  errno = 0;
  // Binary mode keeps CR and LF as the file has them; scan sorts out the line ends itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int saved = errno;
    ErrorLine(err, "Не удалось открыть файл «" + cmd.file + "»" +
                       (saved != 0 ? ": " + std::error_code(saved, std::generic_category()).message()
                                   : std::string()));
    return kExitFailure;
  }
  return batch.Run(in, where);
}

}  // namespace zentora::cli
