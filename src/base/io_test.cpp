#include "base/io.h"

#include <gtest/gtest.h>

namespace zentora::base {
namespace {

// Hands out at most `chunk` bytes per call and counts what it handed out.
class TrickleReader : public Reader {
 public:
  TrickleReader(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    const std::size_t count = std::min({n, chunk_, data_.size() - pos_});
    data_.copy(buf, count, pos_);
    pos_ += count;
    consumed = pos_;
    return count;
  }
  std::size_t consumed = 0;

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

TEST(ReadAtMostTest, StopsAtTheEndOrTheLimit) {
  TrickleReader whole("abcdefgh", 3);
  EXPECT_EQ(ReadAtMost(whole, 100).value(), "abcdefgh");
  TrickleReader capped("abcdefgh", 3);
  EXPECT_EQ(ReadAtMost(capped, 5).value(), "abcde");
  EXPECT_EQ(capped.consumed, 5u);  // nothing past the limit is taken from the stream
  StringReader s("xyz");
  EXPECT_EQ(ReadAtMost(s, 3).value(), "xyz");
  EXPECT_EQ(s.Consumed(), 3u);
}

TEST(ReadAtMostTest, PassesReadErrorsOn) {
  struct Broken : Reader {
    Result<std::size_t> Read(char*, std::size_t) override { return Fail(Error::Plain("connection reset")); }
  } broken;
  auto got = ReadAtMost(broken, 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "connection reset");
}

}  // namespace
}  // namespace zentora::base
