#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace sa::platform {

// Creates or empties the file for binary writing. On failure: null, with the call and the
// system's text in `error`.
std::FILE* create_file(const std::filesystem::path& path, std::string& error);

// The whole file's bytes. On failure: none, with the call and the system's text in `error`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string& error);

}  // namespace sa::platform
