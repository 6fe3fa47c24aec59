/*
 * Reads the fixture from disk on each call and builds the larger document by repeating its
 * currency entries between a single header and closing tag.
 */
#include "documents.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "parser/xml.h"

namespace zentora::bench {

std::string RealDocument() {
  std::ifstream in(ZENTORA_CBR_TESTDATA "/daily-2024-11-09.xml", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (s.str().empty()) {
    throw std::runtime_error("fixture missing");
  }
  return s.str();
}

std::string NearLimitDocument() {
  const std::string doc = RealDocument();
  const std::size_t first = doc.find("<Valute");
  const std::size_t end = doc.rfind("</ValCurs>");
  const std::string_view head(doc.data(), first);
  const std::string_view body(doc.data() + first, end - first);
  const std::string_view tail = "</ValCurs>";
  std::string out(head);
  // The closing tag is counted in, so the result stays within kMaxXMLSize and ends less than one
  // body short of it.
  while (out.size() + body.size() + tail.size() <= parser::kMaxXMLSize) {
    out += body;
  }
  out += tail;
  return out;
}

}  // namespace zentora::bench
