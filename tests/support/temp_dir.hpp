#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace test {

// A new empty directory under the system's temporary folder; the name starts with `prefix`.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(path, ec)) return path;
    }
    throw std::runtime_error("no temporary directory could be made for " + prefix);
}

}  // namespace test
