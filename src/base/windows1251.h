// Windows-1251, the code page of the bank's documents and of what a Russian
// spreadsheet saves as CSV, decoded into UTF-8. Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zentora::base {

// `bytes` read as windows-1251, in UTF-8. The byte 0x98, which the code page
// leaves undefined, becomes U+FFFD.
std::string DecodeWindows1251(std::string_view bytes);

}  // namespace zentora::base
