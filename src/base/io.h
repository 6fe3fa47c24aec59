// Byte streams: the Reader interface that response bodies and documents are
// read through, a Reader over a string, and a bounded read-to-end helper.
// A Reader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zentora::base {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `n` bytes into `buf`. Returns how many were read; 0 only at
  // the end of the stream (or when `n` is 0); or an error.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  // Bytes handed out so far.
  std::size_t Consumed() const { return pos_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Reads until the end of the stream or until `limit` bytes have been read,
// whichever comes first; never asks the reader for more than `limit` bytes.
// A reader's error is returned, a reader's exception passes to the caller.
Result<std::string> ReadAtMost(Reader& reader, std::size_t limit);

}  // namespace zentora::base
