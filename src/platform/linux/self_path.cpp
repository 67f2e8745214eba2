/*
 * Asks the kernel for the running program's own path, with a buffer that grows until the path
 * fits.
 */
#include "platform/self_path.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace sa::platform {

std::optional<std::filesystem::path> executable_path(std::string& error) {
    // The kernel's link is already absolute and free of symbolic links.
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            error = std::string("readlink(/proc/self/exe): ") + std::strerror(errno);
            return std::nullopt;
        }
        // readlink cuts silently and writes no terminator: a full buffer, 256 of 256, may hold a
        // cut path, so 512 is tried next.
        if (static_cast<std::size_t>(n) < buf.size()) return std::filesystem::path(std::string(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace sa::platform
