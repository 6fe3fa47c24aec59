// The documents the benchmarks read: the bank's real daily document (9 November
// 2024, 43 currencies) from testdata/cbr, and the same document with its
// currencies repeated to just under ParseXML's size limit (the Python
// comparison, parser_bench_etree.py, builds the same bytes). Plain functions,
// safe from any thread; a missing file throws std::runtime_error.
#pragma once

#include <string>

namespace zentora::bench {

std::string RealDocument();
std::string NearLimitDocument();

}  // namespace zentora::bench
