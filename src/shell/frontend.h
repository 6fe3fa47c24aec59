// The page's files (index.html, styles, scripts, images), embedded in the
// program at build time from the frontend folder.
#pragma once

#include <span>

#include "shell/files.h"

namespace zentora::frontend {

std::span<const shell::File> Files();

}  // namespace zentora::frontend
