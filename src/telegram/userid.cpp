/*
 * Finds the user's identifier in user.json or makes a new one and stores it there.
 * GetOrCreateUserID picks the settings folder and hands the file work to runUnlessDone, which runs
 * it on a thread of its own so that the caller can stop waiting when its context ends. The work
 * reads the file, returns a valid identifier unchanged, and otherwise writes a fresh random one;
 * an identifier that could not be stored is never returned. Work that was given up on still runs
 * on and may yet write the file.
 */
#include "telegram/userid.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/env.h"
#include "telegram/json_member.h"
#include "telegram/userid_files.h"

namespace zentora::telegram {
namespace {

namespace fs = std::filesystem;

// Never destroyed: a file call left running by a caller that stopped waiting
// may still check an identifier while the process exits.
const std::regex& userIDPattern() {
  // Accepts just the form generateUUID writes: lower-case digits, 4 opening the third group and 8,
  // 9, a or b the fourth. An identifier in capitals therefore counts as invalid and is replaced.
  static const auto* pattern =
      new std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return *pattern;
}

// Compiled while the program starts rather than on the first star.
[[maybe_unused]] const std::regex& compiledAtStart = userIDPattern();

// The "user_id" text of the file, matched in any letter case, other members
// ignored; nullopt when the bytes are not such an object.
std::optional<std::string> decodeUserID(const std::string& bytes) {
  const auto doc = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::nullopt;
  }
  std::optional<std::string> id;
  // The last value that is not null wins, but a value of another type anywhere among them rejects
  // the file, even when a proper text follows.
  for (const auto* value : detail::membersIgnoringCase(doc, "user_id")) {
    if (!value->is_string()) {
      return std::nullopt;
    }
    id = value->get<std::string>();
  }
  return id;
}

}  // namespace

namespace detail {

base::Result<std::string> generateUUID(const RandomSource& random) {
  std::array<std::uint8_t, 16> b{};
  if (auto ok = random(b); !ok) {
    return base::Fail(ok.error());
  }
  // Sets the marks of a random (version 4) UUID and keeps the other bits: AB becomes 4B here, and
  // FF becomes BF in byte 8. Without them isValidUserID would refuse the identifier on the next
  // read.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kHex[b[i] >> 4]);
    text.push_back(kHex[b[i] & 0x0F]);
  }
  return text;
}

bool isValidUserID(std::string_view text) {
  return std::regex_match(text.begin(), text.end(), userIDPattern());
}

base::Result<std::filesystem::path> appDataFolder() {
  // Tried first on every system; a variable that is set but empty counts as not set.
  if (const auto appData = base::GetEnv("APPDATA"); appData && !appData->empty()) {
    return base::PathFromUtf8(*appData).lexically_normal();
  }
  // The desktop's own setting for per-user configuration; only an absolute
  // path counts, as the desktop rules say.
  if (const auto xdg = base::GetEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    if (const fs::path path = base::PathFromUtf8(*xdg); path.is_absolute()) {
      return path.lexically_normal();
    }
  }
  auto home = base::HomeFolder();
  if (!home) {
    return base::Fail(home.error());
  }
  return (*home / ".config").lexically_normal();
}

base::Result<std::string> encodeUserData(std::string_view userID) {
  try {
    return "{\n  \"user_id\": " + nlohmann::json(std::string(userID)).dump() + "\n}";
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Error::Plain(e.what()));
  }
}

base::Result<std::string> runUnlessDone(const base::Context& ctx,
                                        std::function<base::Result<std::string>()> work) {
  const auto abandoned = [&ctx] {
    return base::Fail(base::Errorf("работа с данными пользователя прервана: %w",
                                   ctx.Err().value_or(base::Error(base::ErrCanceled))));
  };
  // A context that has already ended starts no thread, so no file is touched.
  if (ctx.Done()) {
    return abandoned();
  }
  struct slot {
    std::mutex mu;
    std::optional<base::Result<std::string>> result;  // guarded by mu; set before done
    base::Event done;
  };
  // Owned by both sides: the thread may finish long after the caller has returned, and still needs
  // somewhere to put its result.
  auto shared = std::make_shared<slot>();
  try {
    // Detached, since joining would make the caller wait after all. The work must therefore own
    // everything it uses and refer to nothing of the caller's.
    std::thread([shared, work = std::move(work)] {
      auto result = work();
      {
        const std::lock_guard lock(shared->mu);
        shared->result = std::move(result);
      }
      shared->done.Set();
    }).detach();
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("не удалось запустить поток: %s", e.what()));
  }
  // False means that the context ended first; the thread goes on and its result is dropped.
  if (!shared->done.Wait(ctx)) {
    return abandoned();
  }
  std::optional<base::Result<std::string>> result;
  {
    const std::lock_guard lock(shared->mu);
    result = std::move(shared->result);
  }
  if (!result) {
    return base::Fail(base::Error::Plain("file work ended without a result"));
  }
  return std::move(*result);
}

base::Result<std::string> getOrCreateUserIDIn(const std::filesystem::path& base, const RandomSource& random,
                                              const LogFunc& log) {
  const fs::path folder = (base / "Zentora").lexically_normal();
  if (auto ok = base::MakeFolders(folder); !ok) {
    return base::Fail(base::Errorf("не удалось создать директорию: %w", ok.error()));
  }
  const fs::path file = folder / "user.json";
  // One byte over the limit is asked for, so that a file that is too long can be told from one
  // that just fits.
  auto existing = readFileStart(file, kMaxFileBytes + 1);
  // A failed read ends here and does not lead to a new identifier, which would overwrite one that
  // may still be good.
  if (!existing) {
    return base::Fail(base::Errorf("не удалось прочитать данные пользователя: %w", existing.error()));
  }
  if (const std::optional<std::string> bytes = std::move(*existing);
      bytes && bytes->size() <= kMaxFileBytes) {
    if (auto id = decodeUserID(*bytes); id && isValidUserID(*id)) {
      return *id;
    }
  }
  auto id = generateUUID(random);
  if (!id) {
    return base::Fail(base::Errorf("не удалось сгенерировать UUID: %w", id.error()));
  }
  auto encoded = encodeUserData(*id);
  if (!encoded) {
    return base::Fail(base::Errorf("не удалось сериализовать данные: %w", encoded.error()));
  }
  // Someone who may write into the folder could swap the file for another
  // between any check and the write: the identifier is not kept there.
  if (auto ok = base::CheckPrivate(folder); !ok) {
    auto err = base::Errorf("не удалось сохранить данные: %w", ok.error());
    log("идентификатор пользователя не сохранён: " + err.Message());
    return base::Fail(std::move(err));
  }
  if (auto ok = replaceFile(file, *encoded); !ok) {
    return base::Fail(base::Errorf("не удалось сохранить данные: %w", ok.error()));
  }
  return *id;
}

}  // namespace detail

base::Result<std::string> GetOrCreateUserID(const base::Context& ctx) {
  auto base = detail::appDataFolder();
  if (!base) {
    return base::Fail(base.error());
  }
  // The folder is moved into the lambda, because the work may outlive this call.
  return detail::runUnlessDone(ctx, [base = std::move(*base)] { return detail::getOrCreateUserIDIn(base); });
}

}  // namespace zentora::telegram
