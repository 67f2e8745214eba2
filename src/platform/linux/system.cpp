#include "platform/system.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace sa::platform {

std::string_view system_word() { return "linux"; }
std::string_view line_end() { return "\n"; }
void prepare_process() {
    // Started without a standard stream, the first file opened would take its number, and what
    // is printed would land in it: the log, say. Each missing one is held by /dev/null instead.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) ::close(null);  // a lower one was missing and took it
        if (null < 0) break;
    }
    // A reader that went away is a failed write, not the end of the program.
    ::signal(SIGPIPE, SIG_IGN);
}

void set_environment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace sa::platform
