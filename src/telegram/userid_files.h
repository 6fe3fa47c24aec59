// The file and system calls behind the user id, one implementation per system.
// None of them follows a link in the file's place or waits on anything but
// the file system itself; each may be called from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zentora::telegram::detail {

// At most `limit` bytes from the start of the file, nullopt when it does not
// exist, or the failure. Anything but a plain file (a link, a folder, a pipe,
// a device) is a failure and is never waited on.
base::Result<std::optional<std::string>> readFileStart(const std::filesystem::path& path, std::size_t limit);
// Replaces the file as a whole: the data goes to a new file beside it, is
// flushed to the disk and then renamed over the old one, so the file holds
// either the old or the new content, never a part. Readable by its owner only
// where the system has such rights. A link in the file's place is replaced,
// never followed.
base::Status replaceFile(const std::filesystem::path& path, std::string_view data);

}  // namespace zentora::telegram::detail
