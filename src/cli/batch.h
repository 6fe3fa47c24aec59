// convert --file: a list of payments (a date, an amount and a currency a row,
// as spreadsheets and bank statements export them) converted at once, each
// row as `convert` converts one sum, with a total in rubles and one per
// currency.
//
// The file is read as it comes: comma, semicolon or tab separated (found from
// its first row), RFC 4180 quoting (a quoted field may hold separators,
// doubled quotes and line breaks), UTF-8 with or without a byte order mark or
// windows-1251 (what is not UTF-8), CRLF, LF or CR line ends. Blank lines
// are skipped; line numbers in messages are the file's own. A header row
// names the columns (Дата, Сумма, Валюта or date, amount, currency, in any
// case and order); without one the first three columns are the payment.
// Every other column is carried through as it is.
//
// The list streams: a chunk of rows is read, the days of the chunk not met
// before are fetched (at most kParallelDownloads at once, each day once,
// through the service every command uses), its rows are written, and only
// the running totals stay. Memory does not grow with the number of rows.
// One call per process, on one thread (it starts the downloads' threads).
#pragma once

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"

namespace zentora::cli {

int RunConvertFile(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err);

namespace detail {

// Downloads of days at most running at once, so that a long list does not
// flood the bank.
inline constexpr std::size_t kParallelDownloads = 4;
// A record (a row with its quoted line breaks) longer than this is no
// payment: the file is refused.
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// One row of the file: its cells in UTF-8 and the line it starts on.
struct PaymentRecord {
  std::size_t line = 0;
  std::vector<std::string> cells;
  // Set when the row's bytes are not text of the file's encoding (a UTF-8
  // file with a broken sequence): the reason, for the user.
  std::string problem;
};

// Where a payment stands in the file's rows.
struct PaymentColumns {
  bool header = false;  // the first record names the columns
  std::size_t date = 0;
  std::size_t amount = 1;
  std::size_t currency = 2;
  // Every other column of the first record: its index and its name (the
  // header's, or empty without a header).
  std::vector<std::pair<std::size_t, std::string>> carried;
};

// The columns as the first record shows them, or why it shows none (for the
// user): a header that lacks one of the three names or names one twice, a
// row of words that names none of them, fewer than three cells.
std::expected<PaymentColumns, std::string> findColumns(const std::vector<std::string>& first);

// Reads the records of a payments file from a byte stream, a record at a
// time, the first one deciding the separator. Not thread-safe.
class PaymentReader {
 public:
  explicit PaymentReader(std::istream& in) : in_(in) {}

  // The next record that is not blank (a line of nothing but blanks and
  // separators), nullopt at the end, or why the stream is not a table at
  // all (binary, UTF-16, a record over kMaxRecordBytes, a failed read), for
  // the user; after that every call gives the same reason.
  std::expected<std::optional<PaymentRecord>, std::string> Next();
  // The separator the first record decided (';', '\t' or ','); ';' before.
  char Separator() const { return separator_; }

 private:
  enum class Scan { kRecord, kEnd, kMore, kTooLong, kBinary };
  enum class Encoding { kUnknown, kUtf8, kWindows1251 };

  std::expected<void, std::string> fill();
  Scan scan(char separator, std::size_t& at, std::vector<std::string>& fields, std::size_t& lineEnds) const;
  std::expected<std::optional<PaymentRecord>, std::string> read(char separator, bool consume);
  std::expected<void, std::string> chooseSeparator();
  void decideEncoding();
  PaymentRecord decode(std::vector<std::string>& raw, std::size_t line);

  std::istream& in_;
  std::string buffer_;
  std::size_t pos_ = 0;  // the first byte of buffer_ not read yet
  bool eof_ = false;
  bool started_ = false;  // the byte order marks were looked at, the separator chosen
  char separator_ = ';';
  Encoding encoding_ = Encoding::kUnknown;
  std::size_t line_ = 1;  // of the byte at pos_
  std::optional<std::string> failure_;
};

}  // namespace detail
}  // namespace zentora::cli
