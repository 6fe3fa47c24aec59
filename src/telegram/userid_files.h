// The file and system calls behind the user id, one implementation per system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zentora::telegram::detail {

// Like `mkdir -p` with owner-only rights for every folder it creates; an
// existing folder is fine, an existing file in the way is not.
base::Status makeFolders(const std::filesystem::path& dir);
// The whole file, nullopt when it does not exist, or the failure.
base::Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path);
// Creates or replaces the file, readable by its owner only where the system has such rights.
base::Status writeWholeFile(const std::filesystem::path& path, std::string_view data);
// The user's home folder as the system's user database has it, when the environment does not say.
std::optional<std::string> homeFromSystem();

}  // namespace zentora::telegram::detail
