#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace zentora::base {

Result<std::size_t> StringReader::Read(char* buf, std::size_t n) {
  const std::size_t count = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, count);
  pos_ += count;
  return count;
}

Result<std::string> ReadAtMost(Reader& reader, std::size_t limit) {
  std::string out;
  constexpr std::size_t kChunk = 64 * 1024;
  while (out.size() < limit) {
    const std::size_t want = std::min(kChunk, limit - out.size());
    const std::size_t old = out.size();
    out.resize(old + want);
    auto got = reader.Read(out.data() + old, want);
    if (!got) {
      return Fail(got.error());
    }
    out.resize(old + *got);
    if (*got == 0) {
      break;
    }
  }
  return out;
}

}  // namespace zentora::base
