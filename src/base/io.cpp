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
  // A short stream costs one small buffer, a long one few calls: each read is
  // offered all the room left, and the room grows fourfold once it is full.
  // Only plain resizes touch the string, so a reader that throws leaves
  // nothing half-made behind: the exception reaches the caller as it is.
  constexpr std::size_t kFirstChunk = std::size_t{16} * 1024;
  constexpr std::size_t kMaxChunk = std::size_t{4} * 1024 * 1024;
  std::size_t chunk = kFirstChunk;
  std::string out;
  std::size_t size = 0;  // the bytes of `out` read so far; the rest is room
  while (size < limit) {
    if (size == out.size()) {
      out.resize(size + std::min(chunk, limit - size));
      chunk = std::min(chunk * 4, kMaxChunk);
    }
    auto read = reader.Read(out.data() + size, out.size() - size);
    if (!read) {
      return Fail(read.error());
    }
    if (*read == 0) {
      break;
    }
    size += std::min(*read, out.size() - size);
  }
  out.resize(size);
  return out;
}

}  // namespace zentora::base
