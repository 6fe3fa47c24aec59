// Rates document reading speed: ParseXML (reading, decoding, checks, records)
// on the bank's 43-currency document and on a document of nearly 4 MiB, next
// to a bare parse of the same bytes by the XML library alone; ParseDocument
// (every currency, exact) on the 43-currency document; and ParseDynamicXML on
// a year of one currency's rates (250 records), to set beside the daily
// reader per byte.
//
// Each call frees megabytes that glibc hands back to the kernel and faults in
// again on the next call; on a virtual machine those page faults can cost more
// than the parse and swamp both figures. For the cost of the work itself run
//   MALLOC_TRIM_THRESHOLD_=1000000000 MALLOC_MMAP_THRESHOLD_=1000000000 build/bench/parser_bench
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "documents.h"
#include "parser/dynamic.h"
#include "parser/xml.h"

namespace {

using zentora::models::Date;
using zentora::models::Zone;

// Hands out a string without copying it first.
class ViewReader final : public zentora::base::Reader {
 public:
  explicit ViewReader(std::string_view data) : data_(data) {}
  zentora::base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    const std::size_t count = std::min(n, data_.size());
    std::memcpy(buf, data_.data(), count);
    data_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view data_;
};

void readDocument(benchmark::State& state, const std::string& doc) {
  const Date requested = Date::StartOf({2024, 11, 11}, Zone::kUTC);
  for (auto _ : state) {
    ViewReader reader(doc);
    auto got = zentora::parser::ParseXML(reader, requested);
    if (!got || got->Rates.size() != 2) {
      state.SkipWithError("document not read");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

// The XML library alone on the same bytes, without handlers. Told that the
// text is ISO-8859-1, it reads the windows-1251 bytes one character each, as
// the markup's cost does not depend on what the letters are.
void bareParse(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    const XML_Status status = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) {
      state.SkipWithError("document not parsed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

const std::string& smallDoc() {
  static const std::string doc = zentora::bench::RealDocument();
  return doc;
}
const std::string& largeDoc() {
  static const std::string doc = zentora::bench::NearLimitDocument();
  return doc;
}

// A year of the dollar as the dynamic service writes it: a record on each of
// 250 working days of 2024 (Tuesday to Saturday), with VunitRate.
struct Year {
  std::string doc;
  zentora::models::HistoryQuery query;
};
const Year& yearDoc() {
  static const Year year = [] {
    Year y{.doc = {},
           .query = {.ID = "R01235",
                     .From = Date::StartOf({2024, 1, 1}, Zone::kUTC),
                     .To = Date::StartOf({2024, 12, 31}, Zone::kUTC)}};
    y.doc =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ValCurs ID=\"R01235\" DateRange1=\"01.01.2024\" "
        "DateRange2=\"31.12.2024\" name=\"Foreign Currency Market Dynamic\">";
    int records = 0;
    for (Date d = y.query.From; records < 250; d = d + std::chrono::hours(24)) {
      const auto weekday = std::chrono::weekday(std::chrono::floor<std::chrono::days>(d.instant()));
      if (weekday == std::chrono::Sunday || weekday == std::chrono::Monday) {
        continue;
      }
      char value[16];
      std::snprintf(value, sizeof value, "%d,%04d", 88 + records % 10, (records * 7919) % 10000);
      y.doc += "<Record Date=\"" + d.Day().Dotted() + "\" Id=\"R01235\"><Nominal>1</Nominal><Value>" + value +
               "</Value><VunitRate>" + value + "</VunitRate></Record>";
      ++records;
    }
    y.doc += "</ValCurs>";
    return y;
  }();
  return year;
}

void BM_ParseDynamicXML_Year250(benchmark::State& state) {
  const Year& year = yearDoc();
  for (auto _ : state) {
    ViewReader reader(year.doc);
    auto got = zentora::parser::ParseDynamicXML(reader, year.query);
    if (!got || got->Rates.size() != 250) {
      state.SkipWithError(got ? "not 250 records" : got.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * year.doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(year.doc.size());
}
void BM_BareExpat_Year250(benchmark::State& state) {
  bareParse(state, yearDoc().doc);
}

void BM_ParseDocument_Real43(benchmark::State& state) {
  const Date requested = Date::StartOf({2024, 11, 11}, Zone::kUTC);
  for (auto _ : state) {
    ViewReader reader(smallDoc());
    auto got = zentora::parser::ParseDocument(reader, requested);
    if (!got || got->Rates.size() != 43) {
      state.SkipWithError("document not read whole");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * smallDoc().size()));
  state.counters["doc_bytes"] = static_cast<double>(smallDoc().size());
}

void BM_ParseXML_Real43(benchmark::State& state) {
  readDocument(state, smallDoc());
}
void BM_BareExpat_Real43(benchmark::State& state) {
  bareParse(state, smallDoc());
}
void BM_ParseXML_4MiB(benchmark::State& state) {
  readDocument(state, largeDoc());
}
void BM_BareExpat_4MiB(benchmark::State& state) {
  bareParse(state, largeDoc());
}

BENCHMARK(BM_ParseXML_Real43);
BENCHMARK(BM_BareExpat_Real43);
BENCHMARK(BM_ParseDocument_Real43);
BENCHMARK(BM_ParseDynamicXML_Year250);
BENCHMARK(BM_BareExpat_Year250);
BENCHMARK(BM_ParseXML_4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareExpat_4MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
