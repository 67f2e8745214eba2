#include "platform/processes.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace sa::platform {

namespace {

// The kernel keeps at most 15 bytes of a process's name (TASK_COMM_LEN less its NUL).
constexpr std::size_t short_name_limit = 15;

// Reads up to `size` bytes of <pid>/<file> (below /proc, or a path of its own); -1 when the file cannot be opened or read.
ssize_t read_proc_file(int proc_fd, const char* pid, const char* file, char* buf, std::size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/%s", pid, file);
    const int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n;
    do n = ::read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n;
}

std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The full name of a process whose short name was cut: the base name of its first
// command-line argument, else of its executable. A name that does not begin with the cut one
// belongs to something else (a rewritten argument list, an interpreter): then the cut name.
std::string_view full_name(int proc_fd, const char* pid, std::string_view cut, char* buf, std::size_t size) {
    const ssize_t n = read_proc_file(proc_fd, pid, "cmdline", buf, size - 1);
    if (n > 0) {
        buf[n] = '\0';
        const auto name = base_name(std::string_view(buf, std::strlen(buf)));
        if (!name.empty()) return name.substr(0, cut.size()) == cut ? name : cut;
    }
    char path[64];
    std::snprintf(path, sizeof path, "%s/exe", pid);
    const ssize_t len = ::readlinkat(proc_fd, path, buf, size - 1);
    if (len > 0) {
        const auto name = base_name(std::string_view(buf, static_cast<std::size_t>(len)));
        if (name.substr(0, cut.size()) == cut) return name;
    }
    return cut;
}

}  // namespace

bool for_each_process(const std::function<bool(ProcessId, std::string_view)>& visit, std::string& error,
                      const std::function<bool(std::string_view)>& wants_full_name) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        error = std::string("opendir(/proc): ") + std::strerror(errno);
        return false;
    }
    const int proc_fd = ::dirfd(dir);
    char comm[64];
    char longer[4096];
    int read_errno = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            read_errno = errno;
            break;
        }
        const char* pid_text = entry->d_name;
        ProcessId pid = 0;
        bool numeric = *pid_text != '\0';
        for (const char* p = pid_text; *p != '\0' && numeric; ++p) {
            numeric = *p >= '0' && *p <= '9';
            pid = pid * 10 + (*p - '0');
        }
        if (!numeric) continue;

        // Gone or refused: skip it; the table moves on without it.
        ssize_t n = read_proc_file(proc_fd, pid_text, "comm", comm, sizeof comm);
        if (n < 0) continue;
        if (n > 0 && comm[n - 1] == '\n') --n;
        std::string_view name(comm, static_cast<std::size_t>(n));
        if (name.size() == short_name_limit && (!wants_full_name || wants_full_name(name))) {
            name = full_name(proc_fd, pid_text, name, longer, sizeof longer);
        }
        if (visit(pid, name)) break;
    }
    ::closedir(dir);
    if (read_errno != 0) {
        error = std::string("readdir(/proc): ") + std::strerror(read_errno);
        return false;
    }
    return true;
}

bool process_is_own(ProcessId pid) {
    if (pid <= 0) return false;
    char folder[32];
    std::snprintf(folder, sizeof folder, "/proc/%lld", static_cast<long long>(pid));
    char status[4096];
    const ssize_t n = read_proc_file(AT_FDCWD, folder, "status", status, sizeof status - 1);
    if (n <= 0) return false;
    status[n] = '\0';
    // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>": the real one is whose process it is.
    const char* line = std::strstr(status, "\nUid:");
    if (line == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(line + 5, &end, 10);
    if (end == line + 5 || errno != 0) return false;
    return uid == ::getuid();
}

bool process_alive(ProcessId pid) {
    if (pid <= 0) return false;
    char folder[32];
    std::snprintf(folder, sizeof folder, "/proc/%lld", static_cast<long long>(pid));
    char stat[1024];
    const ssize_t n = read_proc_file(AT_FDCWD, folder, "stat", stat, sizeof stat - 1);
    if (n <= 0) return false;
    // "<pid> (<name>) <state> ...": the name may hold spaces and parentheses, the state follows
    // the last one.
    const std::string_view text(stat, static_cast<std::size_t>(n));
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace sa::platform
