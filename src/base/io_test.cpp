/*
 * Checks ReadAtMost against readers that deliver in small pieces, throw or fail. The helper
 * readers keep their own position or call count, so a test can see both the text that came back
 * and how much was taken from the stream.
 */
#include "base/io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace zentora::base {
namespace {

// Hands out at most `chunk` bytes per call and counts what it handed out.
class TrickleReader : public Reader {
 public:
  TrickleReader(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Once the data is used up the third term is 0, which ReadAtMost takes as the end of the
    // stream.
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
  // The buffer has room for 5 bytes only, so the reads are offered 5 and then 2, and yield 3 and
  // 2.
  EXPECT_EQ(ReadAtMost(capped, 5).value(), "abcde");
  EXPECT_EQ(capped.consumed, 5u);  // nothing past the limit is taken from the stream
  StringReader s("xyz");
  EXPECT_EQ(ReadAtMost(s, 3).value(), "xyz");
  EXPECT_EQ(s.Consumed(), 3u);
}

TEST(ReadAtMostTest, LongStreamsArriveWhole) {
  std::string data;
  // Counting numbers make the content differ along its length, so a piece lost or put in the wrong
  // place shows.
  for (int i = 0; data.size() < 300 * 1024; ++i) {
    data += std::to_string(i) + ',';
  }
  TrickleReader whole(data, 7000);
  // The limit is one byte past the data, so only a read of 0 ends the loop. Reads of 7000 do not
  // divide the first 16384 bytes of room, which leaves a short read of 2384 before it grows.
  EXPECT_EQ(ReadAtMost(whole, data.size() + 1).value(), data);
  TrickleReader capped(data, 7000);
  EXPECT_EQ(ReadAtMost(capped, 100'000).value(), data.substr(0, 100'000));
  EXPECT_EQ(capped.consumed, 100'000u);
}

// A reader that throws after handing out some bytes: the exception reaches
// the caller unchanged, and the next call starts afresh.
TEST(ReadAtMostTest, ReaderExceptionsPassThrough) {
  struct Throwing : Reader {
    // Kept across rounds: odd calls give three bytes and even calls throw, so two rounds make four
    // calls.
    int calls = 0;
    Result<std::size_t> Read(char* buf, std::size_t n) override {
      if (++calls % 2 == 0) {
        throw std::runtime_error("reader broke");
      }
      const std::size_t count = std::min<std::size_t>(n, 3);
      std::memcpy(buf, "abc", count);
      return count;
    }
  } throwing;
  for (int round = 0; round < 2; ++round) {
    try {
      const auto got = ReadAtMost(throwing, 100);
      ADD_FAILURE() << "no exception, " << (got ? "a text" : "an error");
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "reader broke");
    }
  }
  EXPECT_EQ(throwing.calls, 4);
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
