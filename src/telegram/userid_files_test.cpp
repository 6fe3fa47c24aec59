// What the identifier file needs of the file system, on every system: reads
// that stop at their bound, a refusal of what is not a plain file, whole
// replacement, and a wait that ends with its context.
#include "telegram/userid_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/env.h"
#include "telegram/userid.h"

namespace zentora::telegram {
namespace {

namespace fs = std::filesystem;

constexpr const char* kValidID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// A new folder under the test's temporary folder, removed with what it holds.
class TempFolder {
 public:
  TempFolder()
      : path_(fs::path(::testing::TempDir()) / ("zentora-userid-" + detail::generateUUID().value())) {
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string writtenForm(const std::string& id) {
  return "{\n  \"user_id\": \"" + id + "\"\n}";
}

TEST(UserIDFilesTest, ReadStopsAtItsBoundAndRefusesAFolder) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "user.json";
  auto missing = detail::readFileStart(file, 10);
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_FALSE(missing->has_value());

  writeFile(file, std::string(10000, 'a') + "b");
  auto start = detail::readFileStart(file, 4097);
  ASSERT_TRUE(start) << start.error().Message();
  EXPECT_EQ(start->value_or("none"), std::string(4097, 'a'));

  fs::create_directory(tmp.path() / "folder");
  auto folder = detail::readFileStart(tmp.path() / "folder", 10);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().Message().find("not a plain file"), std::string::npos) << folder.error().Message();
}

TEST(UserIDFilesTest, ReplacingLeavesExactlyTheNewContentAndNothingBeside) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "user.json";
  ASSERT_TRUE(detail::replaceFile(file, "first"));
  EXPECT_EQ(readFile(file), "first");
  writeFile(file, std::string(500, 'x'));
  ASSERT_TRUE(detail::replaceFile(file, "second"));
  EXPECT_EQ(readFile(file), "second");
  EXPECT_EQ(namesIn(tmp.path()), std::set<std::string>{"user.json"});
}

// The program writes 55 bytes; a file of more than 4 KiB is damaged, however
// it begins, and only its first 4 KiB and one byte are ever read.
TEST(UserIDTest, FileLongerThanTheBoundIsReplacedAsDamaged) {
  const auto padded = [](std::size_t size) {
    std::string head = std::string(R"({"user_id": ")") + kValidID + "\"";
    return head + std::string(size - head.size() - 1, ' ') + "}";
  };
  struct Case {
    std::size_t size;
    bool kept;
  };
  const Case cases[] = {{detail::kMaxFileBytes, true}, {detail::kMaxFileBytes + 1, false}, {1 << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TempFolder tmp;
    ASSERT_TRUE(base::MakeFolders(tmp.path() / "Zentora"));
    const fs::path file = tmp.path() / "Zentora" / "user.json";
    const std::string content = padded(c.size);
    ASSERT_EQ(content.size(), c.size);
    writeFile(file, content);

    auto id = detail::getOrCreateUserIDIn(tmp.path());
    ASSERT_TRUE(id) << id.error().Message();
    if (c.kept) {
      EXPECT_EQ(*id, kValidID);
      EXPECT_EQ(readFile(file), content);
    } else {
      EXPECT_NE(*id, kValidID);
      EXPECT_EQ(readFile(file), writtenForm(*id));
    }
  }
}

// A file call that never returns (a hung network home) must not hold up its
// caller once the caller's context has ended: the window closes at once.
TEST(UserIDTest, WaitEndsWithTheContextWhileTheFileWorkHangs) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Event started;
  base::Event release;
  base::Event finished;
  std::thread closer([&] {
    started.Wait();
    cancel();
  });
  // The work outlives the call: it holds its own handles to the events.
  auto id = detail::runUnlessDone(ctx, [started, release, finished]() mutable -> base::Result<std::string> {
    started.Set();
    release.Wait();
    finished.Set();
    return std::string(kValidID);
  });
  closer.join();
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(base::ErrCanceled)) << id.error().Message();
  // The abandoned work ends by itself once the file system answers.
  release.Set();
  finished.Wait();

  // Work that answers in time is waited for.
  EXPECT_EQ(detail::runUnlessDone(base::Context::Background(), [] { return base::Result<std::string>("x"); })
                .value_or("failed"),
            "x");
}

// Variables set for one test and put back as they were after it.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      EXPECT_TRUE(base::SetEnv(it->first, it->second));
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, base::GetEnv(name));
    ASSERT_TRUE(base::SetEnv(name, value)) << name;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A user folder named in Cyrillic (a user called Иван) is the folder used, not
// its name read through some code page: the identifier is made and kept there.
TEST(UserIDTest, UserFolderNamedInCyrillicIsUsedAsNamed) {
  const bool windows = fs::path::preferred_separator == '\\';
  struct Case {
    const char* variable;      // the one variable set; the others are removed
    const char* below;         // the folder it names, under the test's folder
    const char* appDataBelow;  // the folder the "Zentora" folder goes into
  };
  const Case cases[] = {
      {"APPDATA", "Иван/AppData/Roaming", "Иван/AppData/Roaming"},
      {"XDG_CONFIG_HOME", "Иван/.config", "Иван/.config"},
      // The home folder: the profile folder on Windows.
      {windows ? "USERPROFILE" : "HOME", "Иван", "Иван/.config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const TempFolder dir;
    const std::string root = base::PathToUtf8(dir.path());
    ScopedEnvironment env;
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "HOME", "USERPROFILE"}) {
      env.Set(name, std::nullopt);
    }
    env.Set(c.variable, root + "/" + c.below);
    const fs::path want = base::PathFromUtf8(root + "/" + c.appDataBelow).lexically_normal();

    auto folder = detail::appDataFolder();
    ASSERT_TRUE(folder) << folder.error().Message();
    EXPECT_EQ(*folder, want);
    EXPECT_EQ(base::PathToUtf8(*folder), base::PathToUtf8(want));

    auto id = GetOrCreateUserID(base::Context::Background());
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(readFile(want / "Zentora" / "user.json"), writtenForm(*id));
    // Asked again, the same folder gives the same identifier back.
    EXPECT_EQ(GetOrCreateUserID(base::Context::Background()).value_or("failed"), *id);
  }
}

}  // namespace
}  // namespace zentora::telegram
