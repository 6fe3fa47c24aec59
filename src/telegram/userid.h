// The installation identifier: a random version-4 UUID kept in "user.json" in
// the user's application-data folder, created on first use and reused after.
// A missing, damaged, oversized or foreign file is replaced by a new
// identifier, always as a whole; only a failure to reach the folder, a file
// that is not a plain file, or a failure to write is an error.
// Thread-safe: no shared state; concurrent first runs may each write an
// identifier, and the file keeps one of them, whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace zentora::telegram {

// The identifier stored under "Zentora/user.json" in the application-data
// folder ($APPDATA when set and non-empty, else $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.config). The file work runs on a thread of its
// own: when `ctx` ends first (the window closes while a network home hangs),
// the call returns at once and that thread is left to finish by itself.
base::Result<std::string> GetOrCreateUserID(const base::Context& ctx);

namespace detail {

// A longer file is not one this program wrote (it writes 55 bytes), and is
// replaced like any other damaged file.
inline constexpr std::size_t kMaxFileBytes = 4096;

// Runs `work` on a thread of its own and waits for its result or for `ctx` to
// end, whichever comes first. In the second case the thread runs on detached
// and its result is dropped: a file call stuck in the kernel cannot be
// interrupted, and nothing must wait for it. `work` must own all it uses.
base::Result<std::string> runUnlessDone(const base::Context& ctx,
                                        std::function<base::Result<std::string>()> work);

// Fills the buffer with bytes from a cryptographically secure source.
using RandomSource = std::function<base::Status(std::span<std::uint8_t>)>;

// The operating system's secure random source (getrandom(2)).
base::Status systemRandom(std::span<std::uint8_t> out);

base::Result<std::string> generateUUID(const RandomSource& random = systemRandom);

// Exactly a lower-case version-4 UUID of the RFC variant, nothing around it.
bool isValidUserID(std::string_view text);

// The base folder the "Zentora" folder goes into, normalised.
base::Result<std::filesystem::path> appDataFolder();

// Where a refusal to write into a folder that others control is told.
using LogFunc = std::function<void(std::string_view)>;

// GetOrCreateUserID with the base folder, the random source and the log
// given, on the calling thread.
base::Result<std::string> getOrCreateUserIDIn(const std::filesystem::path& base,
                                              const RandomSource& random = systemRandom,
                                              const LogFunc& log = base::LogLine);

// The exact bytes written to the file for an identifier.
base::Result<std::string> encodeUserData(std::string_view userID);

}  // namespace detail
}  // namespace zentora::telegram
