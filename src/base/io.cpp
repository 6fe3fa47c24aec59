#include "base/io.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zentora::base {

Result<std::size_t> StringReader::Read(char* buf, std::size_t n) {
  const std::size_t count = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, count);
  pos_ += count;
  return count;
}

Result<std::string> ReadAtMost(Reader& reader, std::size_t limit) {
  std::string out;
  // A short stream should cost one small buffer, a long one few calls: the
  // spare room is filled before the buffer grows, and it grows without being
  // cleared first.
  constexpr std::size_t kFirstChunk = 16 * 1024;
  constexpr std::size_t kMaxChunk = 4 * 1024 * 1024;
  std::size_t chunk = kFirstChunk;
  while (out.size() < limit) {
    std::size_t want = out.capacity() - out.size();
    if (want == 0 || out.empty()) {
      want = chunk;
      chunk = std::min(chunk * 4, kMaxChunk);
    }
    want = std::min(want, limit - out.size());
    const std::size_t old = out.size();
    std::optional<Error> failed;
    std::size_t got = 0;
    out.resize_and_overwrite(old + want, [&](char* data, std::size_t) {
      auto read = reader.Read(data + old, want);
      if (read) {
        got = std::min(*read, want);
      } else {
        failed = read.error();
      }
      return old + got;
    });
    if (failed) {
      return Fail(*failed);
    }
    if (got == 0) {
      break;
    }
  }
  return out;
}

}  // namespace zentora::base
