// The installation identifier: a random version-4 UUID kept in "user.json" in
// the user's application-data folder, created on first use and reused after.
// A missing, damaged or foreign file is replaced by a new identifier; only a
// failure to reach the folder or to read or write the file is an error.
// Thread-safe: no shared state; concurrent first runs may each write an
// identifier, and the file keeps the one written last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zentora::telegram {

// The identifier stored under "Zentora/user.json" in the application-data
// folder ($APPDATA when set and non-empty, else $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.config).
base::Result<std::string> GetOrCreateUserID();

namespace detail {

// Fills the buffer with bytes from a cryptographically secure source.
using RandomSource = std::function<base::Status(std::span<std::uint8_t>)>;

// The operating system's secure random source (getrandom(2)).
base::Status systemRandom(std::span<std::uint8_t> out);

base::Result<std::string> generateUUID(const RandomSource& random = systemRandom);

// Exactly a lower-case version-4 UUID of the RFC variant, nothing around it.
bool isValidUserID(std::string_view text);

// The base folder the "Zentora" folder goes into, normalised.
base::Result<std::filesystem::path> appDataFolder();

// GetOrCreateUserID with the base folder and the random source given.
base::Result<std::string> getOrCreateUserIDIn(const std::filesystem::path& base,
                                              const RandomSource& random = systemRandom);

// The exact bytes written to the file for an identifier.
base::Result<std::string> encodeUserData(std::string_view userID);

}  // namespace detail
}  // namespace zentora::telegram
