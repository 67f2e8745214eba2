#include "platform/run_lock.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sa::platform {

namespace {

// Byte ranges of the lock file, as open-file-description locks: like flock's, they belong to the
// open file and end with it, and two of them lock parts of one file independently.
constexpr off_t run_byte = 0;
constexpr off_t start_byte = 1;

int held_fd = -1;

std::string system_error(const char* call, const std::filesystem::path& path) {
    return std::string(call) + "(" + path.string() + "): " + std::strerror(errno);
}

int set_lock(int fd, short type, off_t byte) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = byte;
    l.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &l);
}

bool busy(int error) { return error == EAGAIN || error == EACCES; }

// A forked child (the clipboard's keeper) shares the open file, and with it the lock, for as long
// as it keeps the descriptor: it closes its copy at once, and the lock stays with this process.
void close_in_child() {
    if (held_fd >= 0) ::close(held_fd);
    held_fd = -1;
}

}  // namespace

RunLock lock_run(const std::filesystem::path& path, const std::function<void(const RunLock&)>& starting) {
    // Non-blocking: a FIFO in the lock file's place would hold open() for ever.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    RunLock lock;
    struct stat st {};
    if (fd < 0) {
        lock.error = system_error("open", path);
        if (errno == ELOOP) lock.error += " (a symbolic link is not followed)";
    } else if (::fstat(fd, &st) != 0) {
        lock.error = system_error("fstat", path);
    } else if (!S_ISREG(st.st_mode)) {
        lock.error = "open(" + path.string() + "): not a regular file";
    }
    if (!lock.error.empty()) {
        if (fd >= 0) ::close(fd);
        starting(lock);
        return lock;
    }
    // Held by another start only while it empties its log or appends its line: a start that
    // cannot have it by then goes on without it rather than wait on a process that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(START_LOCK_WAIT);
    bool started = false;
    while (!(started = set_lock(fd, F_WRLCK, start_byte) == 0) && busy(errno) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (set_lock(fd, F_WRLCK, run_byte) == 0) {
        lock.outcome = RunLockOutcome::taken;
    } else if (busy(errno)) {
        lock.outcome = RunLockOutcome::held_elsewhere;
    } else {
        lock.error = system_error("fcntl F_OFD_SETLK", path);
    }
    if (lock.outcome == RunLockOutcome::taken) {
        static const bool registered = ::pthread_atfork(nullptr, nullptr, close_in_child) == 0;
        (void)registered;
        held_fd = fd;
    }
    starting(lock);
    if (started) set_lock(fd, F_UNLCK, start_byte);
    if (lock.outcome != RunLockOutcome::taken) ::close(fd);
    return lock;
}

}  // namespace sa::platform
