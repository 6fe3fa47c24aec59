// The process environment and file-system paths as UTF-8, the program's one
// text encoding on every system. On Windows the environment is read as UTF-16
// and paths are made from and shown through UTF-16, never through the ANSI code
// page, so a user folder named in Cyrillic (or any other script) reaches the
// file calls intact. Thread-safe for reading; SetEnv must not run while other
// threads read the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zentora::base {

// The variable's value as UTF-8 (UTF-16 the system cannot convert becomes
// U+FFFD); nullopt when it is not set. An empty value is returned as "".
std::optional<std::string> GetEnv(std::string_view name);

// Sets the variable to a UTF-8 value, or removes it for nullopt.
Status SetEnv(std::string_view name, const std::optional<std::string>& value);

// The path a UTF-8 text names. Where names are bytes (POSIX) the bytes are the
// name; where they are UTF-16 (Windows) bytes that are not well-formed UTF-8
// become U+FFFD.
std::filesystem::path PathFromUtf8(std::string_view text);

// The UTF-8 text of a path, for messages and for other UTF-8 interfaces. On
// Windows a lone surrogate (possible in a file name) becomes U+FFFD.
std::string PathToUtf8(const std::filesystem::path& path);

// Makes the folder and whatever of its parents is missing, like `mkdir -p`.
// On POSIX every folder it makes is its owner's alone (mode 0700); on Windows
// they inherit the rights of the folder they are made in (the user's own
// profile). A folder another process makes at the same moment is fine.
Status MakeFolders(const std::filesystem::path& dir);

// Fails, saying why, when the folder or file (a link followed) belongs to
// another user, or its group or others may write to it: someone else could
// then put a file of their making in its place, or change it. On Windows it
// checks nothing: the program's folders there are made under the user's
// profile (%LOCALAPPDATA%, %APPDATA%), which the system lets only that user,
// the system itself and the administrators into.
Status CheckPrivate(const std::filesystem::path& path);

// The user's home folder: $HOME when set and not empty, else the system's
// record of it (the user database on POSIX, %USERPROFILE% on Windows). A
// relative $HOME is no home (an error), as relative paths in the desktop's
// base-directory variables count for nothing: it would put the user's files
// under whatever folder the program happens to start in.
Result<std::filesystem::path> HomeFolder();

// The home folder the system records for the user, when it records one.
std::optional<std::string> HomeFromSystem();

}  // namespace zentora::base
