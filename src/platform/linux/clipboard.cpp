#include "platform/clipboard.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/selection_server.hpp"

namespace sa::platform {

namespace {

// X11 has no clipboard store: the text lives in the process that owns the CLIPBOARD selection
// and hands it to each application that pastes. So that it outlives this program, a detached
// keeper process owns the selection and serves it until another client takes the selection or
// the display goes away.

constexpr auto confirm_timeout = std::chrono::seconds(5);

std::string system_error(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// The keeper's reports to the caller, each one write (small enough to be atomic): first its pid,
// so that a caller that gives up can end it; then '+', or '-' and the error text.
void send_pid(int fd, pid_t pid) {
    if (::write(fd, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) ::_exit(1);
}

void report(int fd, bool ok, const std::string& error) {
    const std::string message = (ok ? "+" : "-") + error;
    // A caller that gave up shows as EPIPE and ends the keeper.
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) ::_exit(1);
}

[[noreturn]] void fail(int fd, const std::string& error) {
    report(fd, false, error);
    ::_exit(1);
}

[[noreturn]] void keep(int fd, const std::string& text) {
    const std::string error = x11::serve_clipboard(text, [fd] {
        report(fd, true, "");
        ::close(fd);
    });
    fail(fd, error);
}

void close_from(unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    rlimit limit = {};
    unsigned end = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        end = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, ~0U));
    for (unsigned fd = first; fd <= last && fd < end; ++fd) ::close(static_cast<int>(fd));
}

// Leaves the keeper nothing of the caller's: the caller's stdout, stderr and other pipes would stay
// open as long as the keeper lives, and whoever reads them would wait for an end that never comes.
// Returns the report pipe's new descriptor.
int detach(int report_fd) {
    const int fd = ::fcntl(report_fd, F_DUPFD, 3);
    if (fd < 0) fail(report_fd, system_error("fcntl"));
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) fail(fd, system_error("open /dev/null"));
    for (int standard = 0; standard <= 2; ++standard)
        if (::dup2(null, standard) < 0) fail(fd, system_error("dup2"));
    close_from(3, static_cast<unsigned>(fd) - 1);
    close_from(static_cast<unsigned>(fd) + 1, ~0U);
    // Handlers the caller installed belong to the caller, and a keeper must answer SIGTERM.
    for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir("/") != 0) fail(fd, system_error("chdir /"));
    return fd;
}

}  // namespace

bool set_clipboard_text(const std::string& text, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = system_error("pipe2");
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = system_error("fork");
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        // Two forks: the keeper is nobody's child here, so no zombie is left when it ends, and a
        // new session keeps it out of the caller's terminal and process group.
        ::close(fds[0]);
        ::setsid();
        const pid_t keeper = ::fork();
        if (keeper < 0) {
            send_pid(fds[1], 0);
            fail(fds[1], system_error("fork"));
        }
        if (keeper > 0) ::_exit(0);
        send_pid(fds[1], ::getpid());
        keep(detach(fds[1]), text);
    }
    ::close(fds[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}

    std::string message;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + confirm_timeout;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p = {fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            error = system_error("poll");
            break;
        }
        if (ready == 0) break;
        char buffer[512];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);

    pid_t keeper = 0;
    if (message.size() >= sizeof keeper) std::memcpy(&keeper, message.data(), sizeof keeper);
    const bool reported = message.size() > sizeof keeper;
    if (reported && message[sizeof keeper] == '+') return true;
    if (reported) {
        error = message.substr(sizeof keeper + 1);
        return false;
    }
    if (!ended) {
        // A keeper that cannot get its answer from the X server in time is given up on.
        if (keeper > 0) ::kill(keeper, SIGKILL);
        if (error.empty())
            error = "the clipboard keeper did not take the CLIPBOARD selection within " +
                    std::to_string(confirm_timeout.count()) + " s";
        return false;
    }
    error = "the clipboard keeper ended before taking the CLIPBOARD selection";
    return false;
}

}  // namespace sa::platform
