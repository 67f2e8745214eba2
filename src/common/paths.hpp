#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sa {

// A path as UTF-8 text, for the log and the image module: on Windows path::string() would
// give the ANSI code page and lose any letter outside it.
std::string path_text(const std::filesystem::path& path);

// The path that UTF-8 text names (the configuration's texts are UTF-8 on every system).
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace sa
