// The window program's --help text: what it needs to open its window, and
// where it keeps its files, differ by system (one file per system).
#pragma once

#include <string_view>

namespace zentora::gui {

extern const std::string_view kHelp;

}  // namespace zentora::gui
