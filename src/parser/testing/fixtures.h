// For the reader tests: the bank's real documents kept in the test data
// folder (ZENTORA_CBR_TESTDATA, set by the test's build), and days at their
// start in UTC. Header only; safe on any thread.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "models/date.h"

namespace zentora::parser::testing {

// The bytes of a document, by its path inside the test data folder.
inline std::string ReadFixture(const std::string& relative) {
  std::ifstream in(std::string(ZENTORA_CBR_TESTDATA) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline models::Date UtcDay(int y, int m, int d) {
  return models::Date::StartOf(models::CivilDay{y, m, d}, models::Zone::kUTC);
}

}  // namespace zentora::parser::testing
