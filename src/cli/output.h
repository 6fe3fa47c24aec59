// The one place where zentora-cli's tables are written: a table is a list of
// columns and rows of typed cells, and every command that answers with a
// table (the bank's currencies of a day, a currency's rates over a period)
// builds one and hands it to WriteTable in the format the user chose:
//
//   Format::kTable  for people: a header of column titles, columns padded to
//                   their widest cell (numbers to the right), numbers as the
//                   window writes them (decimal comma, a space between groups
//                   of three digits), dates DD.MM.YYYY, an empty cell blank.
//   Format::kJSON   one line: an array of records keyed by the columns' keys;
//                   decimals as exact decimal strings with a point ("61.2345",
//                   "-0.5"), integers as JSON numbers, dates "YYYY-MM-DD", an
//                   empty cell null.
//   Format::kCSV    RFC 4180: a header line of the keys, CRLF line ends,
//                   commas, a field quoted when it holds a comma, a quote or a
//                   line end; a point in decimals, dates YYYY-MM-DD, an empty
//                   cell an empty field. Any program reads it.
//   Format::kCSVRu  what a Russian-language spreadsheet opens with a double
//                   click: a UTF-8 byte order mark, a header of the column
//                   titles (Russian, as people read them), semicolons, a
//                   decimal comma, dates DD.MM.YYYY.
//
// In both CSV forms a text cell that a spreadsheet would run as a formula
// (one starting with =, +, -, @, a tab or a carriage return) is written with
// a leading apostrophe. In the human table, controls, bidi and zero-width
// characters in text are shown as escapes (\x1b, \u202e), as messages show them.
//
// Numbers are never rounded here: a decimal is written digit for digit as it
// was given (61,2345 and 61,23450 stay apart). Writing goes into the stream;
// Finish then turns a stream that failed (a full disk, a closed pipe) into
// exit status 1 with a message, for every command alike.
//
// Every message for the user on standard error is one line in one shape,
// "zentora-cli: " and a sentence (ErrorLine), whoever wrote its words.
// Stateless; thread-safe (on distinct streams).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/date.h"
#include "models/decimal.h"

namespace zentora::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

enum class Format : std::uint8_t { kTable, kJSON, kCSV, kCSVRu };

struct Column {
  std::string title;  // for people: the header of the human table and of CSV-ru ("Номинал")
  std::string key;    // for programs: the CSV header and the JSON key ("nominal")
};

// One cell: text, a calendar day, an exact decimal with its sign, an integer,
// or nothing.
class Cell {
 public:
  struct Number {
    models::Decimal value;
    bool negative = false;  // a negative zero is written as zero
    bool operator==(const Number&) const = default;
  };
  using Value = std::variant<std::monostate, std::string, models::CivilDay, Number, std::int64_t>;

  Cell() = default;
  static Cell Empty() { return Cell(); }
  static Cell Text(std::string text) { return Cell(Value(std::move(text))); }
  static Cell Day(const models::CivilDay& day) { return Cell(Value(day)); }
  static Cell Decimal(models::Decimal value, bool negative = false) {
    return Cell(Value(Number{std::move(value), negative}));
  }
  static Cell Integer(std::int64_t value) { return Cell(Value(value)); }

  const Value& value() const { return value_; }
  bool operator==(const Cell&) const = default;

 private:
  explicit Cell(Value value) : value_(std::move(value)) {}
  Value value_;
};

struct Table {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;  // each as many cells as there are columns
};

// Writes `table` in `format`; a row with another number of cells than there
// are columns is a programming error (a fatal internal fault).
void WriteTable(std::ostream& out, Format format, const Table& table);

// A table too long to hold, written a chunk of rows at a time, as WriteTable
// writes it whole: the header before the first rows, then each chunk's rows.
// In the human table a column is as wide as its widest cell so far: the
// rows of a later chunk with a wider cell (and those after them) are padded
// wider than the rows before. In JSON, Write writes the array's records and
// End its closing bracket, without a line end, so that the array can be a
// member of an object around it. One writer per table; not thread-safe.
class TableWriter {
 public:
  TableWriter(std::ostream& out, Format format, std::vector<Column> columns);
  void Write(const std::vector<std::vector<Cell>>& rows);
  // Ends the table; a table without rows still gets its header (an empty
  // array in JSON).
  void End();

 private:
  std::ostream& out_;
  Format format_;
  std::vector<Column> columns_;
  std::vector<std::size_t> widths_;  // the human table's
  std::vector<bool> right_;          // the human table's: numbers seen in the column
  bool started_ = false;
  std::size_t records_ = 0;  // JSON's
};

// One row as a JSON record keyed by the columns' keys, as WriteTable's JSON
// writes it.
nlohmann::ordered_json TableRecord(const std::vector<Column>& columns, const std::vector<Cell>& row);

// One cell as `format` writes it, without CSV quoting: "1 234,5", "1234.5",
// "09.11.2024", "2024-11-09".
std::string CellText(const Cell& cell, Format format);

// The program's name, which starts every line it writes to standard error.
inline constexpr std::string_view kProgram = "zentora-cli";

// Writes `message` to `err` as a line of its own: "zentora-cli: " and the
// message with its first letter made a capital ("zentora-cli: Неизвестный
// параметр --jsn"). The process log (base::LogLine) takes the same shape
// once main has called base::LogAsProgram(kProgram).
void ErrorLine(std::ostream& err, std::string_view message);

// Flushes `out`; when what was written did not arrive (a full disk, a closed
// pipe), says so on `err` and returns kExitFailure, else `status`.
int Finish(std::ostream& out, std::ostream& err, int status);

}  // namespace zentora::cli
