#include "cli/output.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/records.h"
#include "base/error.h"
#include "base/utf8.h"
#include "converter/money.h"

namespace zentora::cli {
namespace {

// The decimal's digits with `point`, its whole part grouped by threes when
// asked, and its sign.
std::string numberText(const Cell::Number& n, char point, bool grouped) {
  std::string digits = n.value.Text(point);
  if (grouped) {
    const std::size_t end = std::min(digits.find(point), digits.size());
    digits = converter::GroupDigits(std::string_view(digits).substr(0, end)) + digits.substr(end);
  }
  if (!n.negative || n.value.Units == "0") {
    return digits;
  }
  // Appended, not "-" + digits: MinGW's g++ 12 at -O3 takes that for an overlapping copy.
  std::string signedText = "-";
  signedText += digits;
  return signedText;
}

// Characters a terminal gives a column each; the bank's names are Cyrillic,
// two bytes a letter.
std::size_t width(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char c = base::DecodeUtf8(text, at);
    at += c.size == 0 ? 1 : c.size;
    ++n;
  }
  return n;
}

bool alignsRight(const Cell& cell) {
  return std::holds_alternative<Cell::Number>(cell.value()) ||
         std::holds_alternative<std::int64_t>(cell.value());
}

void checkShape(const std::vector<Cell>& row, std::size_t columns) {
  if (row.size() != columns) {
    base::InternalFault("cli: a table row does not match its columns");
  }
}

// The human table's lines: each cell padded to its column's width, numbers
// to the right.
void writeHuman(std::ostream& out, const std::vector<std::string>& titles,
                const std::vector<std::vector<Cell>>& rows, std::vector<std::size_t>& widths,
                std::vector<bool>& right, bool withTitles) {
  const std::size_t n = titles.size();
  std::vector<std::vector<std::string>> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) {
    auto& line = texts.emplace_back();
    for (std::size_t c = 0; c < n; ++c) {
      // The bank's texts reach a terminal here: a control character would
      // break the row or drive the terminal, a bidi or zero-width one turn
      // or hide the rest of the row, digits included. They show as escapes.
      line.push_back(base::EscapeHidden(CellText(row[c], Format::kTable)));
      widths[c] = std::max(widths[c], width(line.back()));
      right[c] = right[c] || alignsRight(row[c]);
    }
  }
  const auto writeLine = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t c = 0; c < n; ++c) {
      const std::string& text = cells[c];
      const std::string pad(widths[c] - width(text), ' ');
      if (c > 0) {
        line += "  ";
      }
      line += right[c] ? pad + text : text + pad;
    }
    // Padding after the last column is nothing anyone sees.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  };
  if (withTitles) {
    writeLine(titles);
  }
  for (const auto& line : texts) {
    writeLine(line);
  }
}

std::string csvField(const std::string& text, char separator) {
  if (text.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char ch : text) {
    quoted += ch;
    if (ch == '"') {
      quoted += '"';
    }
  }
  return quoted + '"';
}

// A text field as a spreadsheet opened with a double click would take it:
// one that starts like a formula (=, +, -, @, or a tab or carriage return
// before one) is run as a formula there, so it gets a leading apostrophe and
// stays text. Number cells are never text, so a negative change stays a number.
std::string csvText(const Cell& cell, Format format) {
  std::string text = CellText(cell, format);
  if (std::holds_alternative<std::string>(cell.value()) && !text.empty() &&
      std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(0, 1, '\'');
  }
  return text;
}

void writeCSVLine(std::ostream& out, Format format, const std::vector<std::string>& fields) {
  const char separator = format == Format::kCSVRu ? ';' : ',';
  for (std::size_t c = 0; c < fields.size(); ++c) {
    if (c > 0) {
      out << separator;
    }
    out << csvField(fields[c], separator);
  }
  out << "\r\n";
}

}  // namespace

std::string CellText(const Cell& cell, Format format) {
  const bool forPeople = format == Format::kTable;
  const bool russian = format == Format::kTable || format == Format::kCSVRu;
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, models::CivilDay>) {
          return russian ? v.Dotted() : v.ISO();
        } else if constexpr (std::is_same_v<T, Cell::Number>) {
          return numberText(v, russian ? ',' : '.', forPeople);
        } else {
          std::string text = std::to_string(v);
          if (!forPeople) {
            return text;
          }
          const bool negative = text.starts_with('-');
          std::string grouped = negative ? "-" : "";
          grouped += converter::GroupDigits(std::string_view(text).substr(negative ? 1 : 0));
          return grouped;
        }
      },
      cell.value());
}

nlohmann::ordered_json TableRecord(const std::vector<Column>& columns, const std::vector<Cell>& row) {
  checkShape(row, columns.size());
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (std::size_t c = 0; c < row.size(); ++c) {
    const std::string& key = columns[c].key;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            record[key] = nullptr;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            record[key] = v;
          } else {
            record[key] = CellText(row[c], Format::kJSON);
          }
        },
        row[c].value());
  }
  return record;
}

TableWriter::TableWriter(std::ostream& out, Format format, std::vector<Column> columns)
    : out_(out),
      format_(format),
      columns_(std::move(columns)),
      widths_(columns_.size()),
      right_(columns_.size(), false) {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    widths_[c] = width(columns_[c].title);
  }
}

void TableWriter::Write(const std::vector<std::vector<Cell>>& rows) {
  for (const auto& row : rows) {
    checkShape(row, columns_.size());
  }
  const bool first = !started_;
  started_ = true;
  switch (format_) {
    case Format::kTable: {
      std::vector<std::string> titles;
      titles.reserve(columns_.size());
      for (const Column& column : columns_) {
        titles.push_back(column.title);
      }
      writeHuman(out_, titles, rows, widths_, right_, first);
      return;
    }
    case Format::kJSON:
      for (const auto& row : rows) {
        // Text that is not UTF-8 cannot come from the bank's decoded documents;
        // should it ever, a replacement character is better than no answer.
        out_ << (records_ == 0 ? "[" : ",") << app::EncodeJSON(TableRecord(columns_, row));
        ++records_;
      }
      return;
    case Format::kCSV:
    case Format::kCSVRu: {
      std::vector<std::string> fields;
      fields.reserve(columns_.size());
      if (first) {
        if (format_ == Format::kCSVRu) {
          out_ << "\xEF\xBB\xBF";
        }
        for (const Column& column : columns_) {
          fields.push_back(format_ == Format::kCSVRu ? column.title : column.key);
        }
        writeCSVLine(out_, format_, fields);
      }
      for (const auto& row : rows) {
        fields.clear();
        for (const Cell& cell : row) {
          fields.push_back(csvText(cell, format_));
        }
        writeCSVLine(out_, format_, fields);
      }
      return;
    }
  }
}

void TableWriter::End() {
  if (!started_) {
    Write({});
  }
  if (format_ == Format::kJSON) {
    out_ << (records_ == 0 ? "[]" : "]");
  }
}

void WriteTable(std::ostream& out, Format format, const Table& table) {
  TableWriter writer(out, format, table.columns);
  writer.Write(table.rows);
  writer.End();
  if (format == Format::kJSON) {
    out << '\n';
  }
}

int Finish(std::ostream& out, std::ostream& err, int status) {
  // A write that failed before (an answer longer than the stream's buffer)
  // left its reason in errno: a stream that has failed makes no more calls
  // that could change it.
  if (out) {
    errno = 0;
    out.flush();
  }
  if (!out) {
    const int saved = errno;
    std::string message = "Не удалось вывести результат";
    if (saved != 0) {
      message += ": " + std::error_code(saved, std::generic_category()).message();
    }
    ErrorLine(err, message);
    return kExitFailure;
  }
  return status;
}

void ErrorLine(std::ostream& err, std::string_view message) {
  err << std::string(kProgram) + ": " + base::CapitalFirst(message) + '\n';
}

}  // namespace zentora::cli
