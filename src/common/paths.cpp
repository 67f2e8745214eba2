/*
 * Converts between paths and UTF-8 text through char8_t strings; the bytes are copied, so no
 * result refers to its argument.
 */
#include "common/paths.hpp"

namespace sa {

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::filesystem::path path_from_text(std::string_view utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace sa
