// The product's public name and addresses, kept in one place so that a
// release changes them here only. Constants; safe from any thread.
#pragma once

#include <string_view>

namespace zentora::base {

// The product's name, and the maker's mark that follows it in the window title.
inline constexpr std::string_view kProductName = "Зентора";
inline constexpr std::string_view kMakerMark = "Команда Зентора";

// The name the program introduces itself with to servers (User-Agent).
inline constexpr std::string_view kAgentName = "Zentorix";

// The project's web page, named in the User-Agent of every download.
// PLACEHOLDER: replace with the real address before a release.
inline constexpr std::string_view kProjectPage = "https://zentora.example/";

}  // namespace zentora::base
