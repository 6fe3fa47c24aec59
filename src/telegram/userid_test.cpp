/*
 * Runs the identifier code against real folders on a POSIX system and checks both the answer
 * returned and what is left on the disk. A typical test makes a fresh temporary folder, puts a
 * "Zentora" folder with chosen content in it, calls getOrCreateUserIDIn and compares the file byte
 * for byte with what it held before or with writtenForm of the new identifier. Other tests call
 * the UUID functions with made-up random bytes, or go through GetOrCreateUserID with the
 * environment choosing the folder. The environment, the file size limit and the signal handler
 * belong to the whole process, so scoped guards put them back, and tests using them must not run
 * beside others in one process.
 */
#include "telegram/userid.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telegram/userid_files.h"

namespace zentora::telegram {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with its content at the end of the scope. Not
// copyable, since two owners would both remove the same folder.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and holds the real name after the call.
    std::string pattern = (fs::temp_directory_path() / "zentora-userid-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      // A fatal ASSERT returns from the function and cannot be used in a constructor; this records
      // the failure and goes on.
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // process if it left a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable while in scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the variable changes, because the pointer from getenv may not
    // survive setenv or unsetenv.
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was set but empty is restored as empty, not removed: old_ then holds an empty
  // string rather than nullopt. Nested guards for one name unwind correctly because they are
  // destroyed in reverse order.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a pointer, not a copy, so the name must outlive the guard; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Gives an empty string for a file that cannot be opened, so comparing with a non-empty text also
// proves that the file exists. Links are followed.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is flushed and closed on return, so the content is there for the code under test. A
// link at the path is written through, unlike in replaceFile.
void writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission, set-id and sticky bits and drops the file type, so a folder compares
  // equal to plain 0700.
  return st.st_mode & 07777;
}

// The folder the program would have made: only its owner may write there.
void makePrivateFolder(const fs::path& dir) {
  // The mode is given outright because a group-writable folder, which a loose umask would allow,
  // makes the code refuse to write. A failed ASSERT here leaves only this helper, not the calling
  // test.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
}

// The names in a folder, sorted.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The exact file content, with no line feed at the end: 16 bytes before the identifier, 36 for it
// and 3 after, 55 in all.
std::string writtenForm(const std::string& id) {
  return "{\n  \"user_id\": \"" + id + "\"\n}";
}

// A fixed identifier that passes isValidUserID: '4' at index 14 and '9' at index 19. A fresh
// random one will practically never equal it, so comparing with it tells a kept file from a
// replaced one.
constexpr const char* kValidID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

TEST(UserIDTest, FirstCallCreatesFolderAndFileInTheExactForm) {
  TempDir tmp;
  const fs::path base = tmp.path() / "missing" / "parents";
  auto id = detail::getOrCreateUserIDIn(base);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_TRUE(detail::isValidUserID(*id)) << *id;

  const fs::path file = base / "Zentora" / "user.json";
  EXPECT_EQ(readFile(file), writtenForm(*id));
  // Folders that had to be made on the way, not just the last one, are closed to other users.
  EXPECT_EQ(modeOf(base / "Zentora"), 0700u);
  EXPECT_EQ(modeOf(base), 0700u);
  EXPECT_EQ(modeOf(tmp.path() / "missing"), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);

  // The next call finds the same identifier.
  auto again = detail::getOrCreateUserIDIn(base);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
}

TEST(UserIDTest, ValidFileIsReusedUntouched) {
  // Accepted variations: other spacing, a trailing line feed, the key in any case, unknown members
  // beside it, a "user_id" inside a nested object, and a null followed by a valid duplicate.
  const std::string cases[] = {
      std::string(R"({"user_id":")") + kValidID + R"("})",
      writtenForm(kValidID) + "\n",
      std::string(R"({"USER_ID": ")") + kValidID + R"("})",
      std::string(R"({"User_Id": ")") + kValidID +
          R"(", "name": "x", "nested": {"user_id": 5}, "n": [1, 2]})",
      std::string(R"({"other": true, "user_id": null, "user_id": ")") + kValidID + R"("})",
  };
  for (const auto& content : cases) {
    SCOPED_TRACE(content);
    TempDir tmp;
    const fs::path folder = tmp.path() / "Zentora";
    makePrivateFolder(folder);
    const fs::path file = folder / "user.json";
    writeFile(file, content);
    // The file is dated far back, so even a rewrite with the same bytes would show as a changed
    // modification time below.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);

    auto id = detail::getOrCreateUserIDIn(tmp.path());
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(*id, kValidID);
    EXPECT_EQ(readFile(file), content);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  }
}

TEST(UserIDTest, DamagedOrForeignFileIsReplacedByANewIdentifier) {
  // Each content must count as damaged, not as an error. In the line feed case the raw string
  // holds a backslash and an n, so the file is sound JSON and only the decoded value is wrong.
  const std::string cases[] = {
      "",
      "not json",
      "{",
      "null",
      "[]",
      std::string(R"([")") + kValidID + R"("])",
      std::string(R"(")") + kValidID + R"(")",
      "{}",
      R"({"user_id": ""})",
      R"({"user_id": 42})",
      R"({"user_id": true})",
      std::string(R"({"user_id": [")") + kValidID + R"("]})",
      std::string(R"({"user": ")") + kValidID + R"("})",
      R"({"user_id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301"})",  // upper-case digits
      R"({"user_id": "3f2504e0-4f89-11d3-9a0c-0305e82c3301"})",  // version 1
      R"({"user_id": "3f2504e0-4f89-41d3-ca0c-0305e82c3301"})",  // variant starting with c
      std::string(R"({"user_id": ")") + kValidID + R"(\n"})",    // line feed inside the value
      std::string(R"({"user_id": " )") + kValidID + R"("})",     // blank before it
      std::string(R"({"user_id": ")") + kValidID + R"("} trailing)",
      std::string(R"({"user_id": ")") + kValidID + R"(", "USER_ID": "x"})",  // the last one counts
  };
  // Collects the identifiers across the cases, so that a replacement that is fixed or derived from
  // the folder would be caught as a repeat.
  std::set<std::string> seen;
  for (const auto& content : cases) {
    SCOPED_TRACE(content);
    TempDir tmp;
    const fs::path file = tmp.path() / "Zentora" / "user.json";
    makePrivateFolder(tmp.path() / "Zentora");
    writeFile(file, content);

    auto id = detail::getOrCreateUserIDIn(tmp.path());
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_TRUE(detail::isValidUserID(*id)) << *id;
    EXPECT_NE(*id, kValidID);
    EXPECT_EQ(readFile(file), writtenForm(*id));
    EXPECT_TRUE(seen.insert(*id).second) << "identifier repeated: " << *id;
  }
}

TEST(UserIDTest, UnreadableOrUnreachableLocationsFailWithTheirMessage) {
  {
    TempDir tmp;
    // A folder in the file's place opens without error but is not a regular file, so the read
    // fails; unlike damaged content it is not replaced.
    fs::create_directories(tmp.path() / "Zentora" / "user.json");
    auto id = detail::getOrCreateUserIDIn(tmp.path());
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Message().starts_with("не удалось прочитать данные пользователя: "))
        << id.error().Message();
  }
  {
    TempDir tmp;
    // Here the step before fails, the making of the folder, and the message prefix tells the two
    // apart.
    writeFile(tmp.path() / "Zentora", "a file where the folder should be");
    auto id = detail::getOrCreateUserIDIn(tmp.path());
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Message().starts_with("не удалось создать директорию: ")) << id.error().Message();
  }
}

// Nothing that is not a plain file is read or written through: a pipe would
// hold the call up until a writer came, a device would never end, and a link
// would have the program overwrite whatever it points at.
TEST(UserIDTest, AnythingButAPlainFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    // Puts the obstacle at `file`; `victim` exists already and may be linked to or rewritten.
    std::function<void(const fs::path& file, const fs::path& victim)> make;
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to an endless device",
       [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/zero", file); }},
      {"link to another file",
       [](const fs::path& file, const fs::path& victim) { fs::create_symlink(victim, file); }},
      {"link to a file not there yet",
       [](const fs::path& file, const fs::path& victim) {
         fs::create_symlink(victim.string() + ".new", file);
       }},
      {"link to a file with a valid identifier",
       [](const fs::path& file, const fs::path& victim) {
         writeFile(victim, writtenForm(kValidID));
         fs::create_symlink(victim, file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path folder = tmp.path() / "Zentora";
    makePrivateFolder(folder);
    const fs::path victim = tmp.path() / "precious.txt";
    writeFile(victim, "somebody else's data");
    const fs::path file = folder / "user.json";
    c.make(file, victim);
    // Read after make(), since the last case gives the victim new content first.
    const std::string victimBefore = readFile(victim);
    // read_symlink throws on anything but a link, so the pipe gets an empty path, which skips the
    // link check at the end.
    const auto linkBefore = fs::is_symlink(file) ? fs::read_symlink(file) : fs::path();

    auto id = detail::getOrCreateUserIDIn(tmp.path());
    // Holds for the link to a valid identifier too: a link is refused whatever it leads to.
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Message().starts_with("не удалось прочитать данные пользователя: "))
        << id.error().Message();
    EXPECT_EQ(readFile(victim), victimBefore);
    // Also shows that "precious.txt.new", the target that did not exist, was not created through
    // the link.
    EXPECT_EQ(namesIn(tmp.path()), (std::set<std::string>{"Zentora", "precious.txt"}));
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"user.json"});
    if (!linkBefore.empty()) {
      EXPECT_EQ(fs::read_symlink(file), linkBefore);
    }
  }
}

// Lets files of the process grow to `bytes` only, and ignores the signal that
// a write past the limit raises, so that the write fails instead.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    // By default SIGXFSZ ends the process; ignored, it lets write() fail with EFBIG. It is ignored
    // before the limit drops, so no write in between can be fatal.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, since an unprivileged
    // process could not raise it again.
    struct rlimit lower = old_;
    lower.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  // The limit goes back first and the handler second, the reverse of the constructor, so the
  // signal stays ignored while the low limit holds.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  void (*oldHandler_)(int) = nullptr;
};

// A write that breaks off (here: the disk quota; as well a crash or a full
// disk) leaves the file as it was, never cut short, and no stray file beside it.
TEST(UserIDTest, WriteThatBreaksOffLeavesTheOldFileWhole) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Zentora";
  makePrivateFolder(folder);
  const fs::path file = folder / "user.json";
  const std::string old = R"({"user_id": "not one of ours"})";
  writeFile(file, old);
  base::Result<std::string> id;
  {
    // Of the 55 bytes the first write can store 10 and the next one fails, after which replaceFile
    // removes its temporary file. The scope ends before the checks because the limit would also
    // hit test output sent to a file.
    const ScopedFileSizeLimit limit(10);
    id = detail::getOrCreateUserIDIn(tmp.path());
  }
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Message().starts_with("не удалось сохранить данные: ")) << id.error().Message();
  EXPECT_EQ(readFile(file), old);
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"user.json"});
}

// Whoever may write into the folder could swap the file between any check and
// the write: the program reads an identifier from there but keeps none there.
TEST(UserIDTest, FolderOthersMayWriteIntoGetsNothingWritten) {
  // Write access for the group, for others, for both, and for both with the sticky bit, which does
  // not make the folder acceptable either. The trace shows the mode in decimal, 0770 as 504.
  for (const ::mode_t mode : {0770, 0707, 0777, 01777}) {
    SCOPED_TRACE(mode);
    TempDir tmp;
    const fs::path folder = tmp.path() / "Zentora";
    makePrivateFolder(folder);
    // chmod ignores the umask, while mkdir would strip these very bits under a usual one.
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    std::vector<std::string> logged;
    auto id = detail::getOrCreateUserIDIn(tmp.path(), detail::systemRandom,
                                          [&](std::string_view line) { logged.emplace_back(line); });
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Message().starts_with("не удалось сохранить данные: ")) << id.error().Message();
    EXPECT_TRUE(fs::is_empty(folder));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("writable by other users"), std::string::npos) << logged[0];

    // A valid identifier already there is used; nothing needs writing.
    writeFile(folder / "user.json", writtenForm(kValidID));
    id = detail::getOrCreateUserIDIn(tmp.path());
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(*id, kValidID);
  }
}

// Two first runs at once may each make an identifier; the file ends up
// holding one of them, whole.
TEST(UserIDTest, ConcurrentFirstRunsLeaveOneWholeIdentifier) {
  // The outcome depends on timing, so the race is run several times, each in a fresh folder.
  for (int round = 0; round < 20; ++round) {
    TempDir tmp;
    // Sized before the threads start: each writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::string> got(4);
    std::vector<std::thread> runs;
    runs.reserve(got.size());
    for (auto& slot : got) {
      // `slot` is a reference to the element, so capturing it by reference stays valid after the
      // loop step ends. `tmp` and `got` outlive the threads, which are joined below.
      runs.emplace_back([&tmp, &slot] {
        auto id = detail::getOrCreateUserIDIn(tmp.path());
        slot = id ? *id : "error: " + id.error().Message();
      });
    }
    for (auto& t : runs) {
      t.join();
    }
    const fs::path folder = tmp.path() / "Zentora";
    const std::string kept = readFile(folder / "user.json");
    // Any of the runs may have renamed last. A mix of two identifiers or a partial file would
    // match none, and neither would the text of an error.
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string& id) {
      return kept == writtenForm(id);
    })) << kept;
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"user.json"});
  }
}

// A link that appears in the file's place after it was read is replaced as a
// name: what it points at is left alone.
TEST(UserIDFilesTest, ReplacingSwapsTheNameAndNeverWritesThroughALink) {
  TempDir tmp;
  const fs::path victim = tmp.path() / "precious.txt";
  writeFile(victim, "somebody else's data");
  const fs::path file = tmp.path() / "user.json";
  fs::create_symlink(victim, file);
  // Called directly, because getOrCreateUserIDIn would already refuse the link when reading.
  ASSERT_TRUE(detail::replaceFile(file, "new content"));
  // Needed beside the content check, since readFile follows links and would also see the new
  // content through one.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(readFile(file), "new content");
  EXPECT_EQ(readFile(victim), "somebody else's data");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(namesIn(tmp.path()), (std::set<std::string>{"precious.txt", "user.json"}));
}

TEST(UserIDTest, RandomSourceFailureWritesNothing) {
  TempDir tmp;
  const base::Error broken = base::Error::Plain("entropy unavailable");
  auto id = detail::getOrCreateUserIDIn(
      tmp.path(), [&](std::span<std::uint8_t>) -> base::Status { return base::Fail(broken); });
  ASSERT_FALSE(id);
  // The whole message is compared: the prefix of the failed step followed by the source's own
  // text.
  EXPECT_EQ(id.error().Message(), "не удалось сгенерировать UUID: entropy unavailable");
  EXPECT_FALSE(fs::exists(tmp.path() / "Zentora" / "user.json"));
}

TEST(GenerateUUIDTest, SetsVersionAndVariantBitsOverAnyBytes) {
  const auto filled = [](std::uint8_t byte) {
    // The byte is captured by value because the returned source outlives the call that made it.
    return [byte](std::span<std::uint8_t> out) {
      std::fill(out.begin(), out.end(), byte);
      return base::Ok();
    };
  };
  // Byte 6 gets 4 as its high half and byte 8 gets 10 as its top two bits, the rest staying as
  // drawn: 0x00 becomes 0x40 and 0x80, 0xFF becomes 0x4f and 0xbf.
  EXPECT_EQ(detail::generateUUID(filled(0x00)).value(), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(detail::generateUUID(filled(0xFF)).value(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::uint8_t next = 0;
  // Distinct bytes show that the order is kept: 0x06 becomes 0x46 and 0x08 becomes 0x88, with
  // nothing else moved. The counter is captured by reference, so a copy of the source goes on
  // counting from the same place.
  auto counting = [&](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      b = next++;
    }
    return base::Ok();
  };
  EXPECT_EQ(detail::generateUUID(counting).value(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(GenerateUUIDTest, SystemSourceGivesDistinctValidIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = detail::generateUUID();
    ASSERT_TRUE(id) << id.error().Message();
    // Fatal, so that the indexes 14 and 19 below are within the string.
    ASSERT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    EXPECT_TRUE(detail::isValidUserID(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(GenerateUUIDTest, PatternAcceptsExactlyTheCanonicalForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The refused ones differ from a good one by a single trait: 35 or 37 characters, no dashes,
  // version 5, a variant digit outside 8 to b, a letter that is not hexadecimal, a trailing line
  // feed, braces, or nothing at all.
  const Case cases[] = {
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
      {"00000000-0000-4000-b000-000000000000", true},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c33011", false},
      {"3f2504e04f8941d39a0c0305e82c3301", false},
      {"3f2504e0-4f89-51d3-9a0c-0305e82c3301", false},
      {"3f2504e0-4f89-41d3-7a0c-0305e82c3301", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301\n", false},
      {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::isValidUserID(c.text), c.valid) << c.text;
  }
}

TEST(UserIDLocationTest, EnvironmentChoosesTheBaseFolder) {
  TempDir home;
  TempDir appData;
  TempDir xdg;
  // Stays in force for the blocks below, so a fallback lands in a temporary folder and not in the
  // real home.
  ScopedEnv setHome("HOME", home.path().string());
  {
    // An empty APPDATA counts as unset.
    ScopedEnv a("APPDATA", "");
    ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
    auto id = GetOrCreateUserID(base::Context::Background());
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(readFile(home.path() / ".config" / "Zentora" / "user.json"), writtenForm(*id));
  }
  {
    ScopedEnv a("APPDATA", appData.path().string() + "//./");
    ScopedEnv x("XDG_CONFIG_HOME", xdg.path().string());
    // The untidy "//./" collapses to one trailing slash. Joining with "" gives the expected path
    // that slash too, since paths with and without it compare unequal. XDG_CONFIG_HOME is set as
    // well and loses to APPDATA.
    EXPECT_EQ(detail::appDataFolder().value(), appData.path() / "");
    auto id = GetOrCreateUserID(base::Context::Background());
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(readFile(appData.path() / "Zentora" / "user.json"), writtenForm(*id));
  }
  {
    ScopedEnv a("APPDATA", std::nullopt);
    ScopedEnv x("XDG_CONFIG_HOME", xdg.path().string());
    EXPECT_EQ(detail::appDataFolder().value(), xdg.path());
  }
  {
    // A relative desktop setting is ignored.
    ScopedEnv a("APPDATA", std::nullopt);
    ScopedEnv x("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(detail::appDataFolder().value(), home.path() / ".config");
  }
  {
    // So is a relative home, as the rate store's folder ignores it: nothing
    // is made under the folder the program was started in.
    ScopedEnv a("APPDATA", std::nullopt);
    ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
    // Hides the outer HOME until the block ends.
    ScopedEnv h("HOME", "rel");
    const auto folder = detail::appDataFolder();
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().Message().find("$HOME is not an absolute path"), std::string::npos);
    EXPECT_FALSE(GetOrCreateUserID(base::Context::Background()));
    // Checked relative to the working directory, which is where a relative home would have led.
    EXPECT_FALSE(fs::exists("rel"));
  }
}

}  // namespace
}  // namespace zentora::telegram
