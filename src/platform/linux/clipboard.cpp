#include "platform/clipboard.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/selection_server.hpp"
#include "platform/self_path.hpp"

namespace sa::platform {

namespace {

// X11 has no clipboard store: the text lives in the process that owns the CLIPBOARD selection
// and hands it to each application that pastes. So that it outlives this program, a keeper
// process owns the selection and serves it until another client takes the selection or the
// display goes away. The keeper may live for hours, so it is not a fork of the run (which would
// keep the run's memory: a large config, the image module): it is this executable started
// afresh, which holds the text and its X connection and nothing else.

constexpr auto confirm_timeout = std::chrono::seconds(5);

// The keeper's descriptors: the text comes in on one pipe (never through the command line or the
// environment, which other users can read in /proc), the report goes back on the other.
constexpr int keeper_text_fd = 3;
constexpr int keeper_report_fd = 4;

std::string system_error(const std::string& call, int code = errno) { return call + ": " + std::strerror(code); }

// The keeper's report, one write (small enough to be atomic): '+', or '-' and the error text.
void report(bool ok, const std::string& error) {
    const std::string message = (ok ? "+" : "-") + error;
    // A caller that gave up shows as EPIPE and ends the keeper.
    if (::write(keeper_report_fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) ::_exit(1);
}

int fail(const std::string& error) {
    report(false, error);
    return 1;
}

bool is_pipe(int fd) {
    struct stat st = {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Reads exactly `size` bytes; false at an early end, with why.
bool read_exact(int fd, char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = system_error("read (clipboard text)");
            return false;
        }
        if (n == 0) {
            error = "read (clipboard text): the text ended early";
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Only what Xlib reads to reach the display: the display's name and the authority file, which
// Xlib finds in HOME when XAUTHORITY is not set.
std::vector<std::string> keeper_environment() {
    std::vector<std::string> env;
    if (const char* display = std::getenv("DISPLAY")) env.push_back(std::string("DISPLAY=") + display);
    if (const char* authority = std::getenv("XAUTHORITY")) {
        env.push_back(std::string("XAUTHORITY=") + authority);
    } else if (const char* home = std::getenv("HOME")) {
        env.push_back(std::string("XAUTHORITY=") + home + "/.Xauthority");
    }
    return env;
}

// A pipe whose ends lie above the keeper's fixed descriptors, so that placing one cannot
// overwrite the other.
bool high_pipe(int fds[2], std::string& error) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) {
        error = system_error("pipe2");
        return false;
    }
    fds[0] = ::fcntl(raw[0], F_DUPFD_CLOEXEC, keeper_report_fd + 1);
    fds[1] = fds[0] < 0 ? -1 : ::fcntl(raw[1], F_DUPFD_CLOEXEC, keeper_report_fd + 1);
    const int code = errno;
    ::close(raw[0]);
    ::close(raw[1]);
    if (fds[1] < 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        error = system_error("fcntl(F_DUPFD_CLOEXEC)", code);
        return false;
    }
    return true;
}

struct Keeper {
    pid_t pid = 0;
    int text = -1;    // the write end of the text pipe
    int report = -1;  // the read end of the report pipe
};

// Starts the keeper in a session of its own (out of the caller's terminal and process group),
// with default signal handling, standard streams on /dev/null and no other descriptor of ours.
// posix_spawn rather than fork: nothing of the caller's memory is copied, even for a moment. The
// keeper stays this process's child until the run ends (then init's); one that ends first, when
// another program takes the clipboard during the run, waits as a zombie until then.
bool spawn_keeper(Keeper& keeper, std::string& error) {
    const auto program = executable_path(error);
    if (!program) return false;
    int text[2], reply[2];
    if (!high_pipe(text, error)) return false;
    if (!high_pipe(reply, error)) {
        ::close(text[0]);
        ::close(text[1]);
        return false;
    }
    const std::string path = program->string();
    std::vector<std::string> env = keeper_environment();
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(clipboard_keeper_argument), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, text[0], keeper_text_fd);
    posix_spawn_file_actions_adddup2(&actions, reply[1], keeper_report_fd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Descriptors the caller opened without close-on-exec (a log, a lock) must not live on in
    // the keeper, nor must the caller's standard streams, whose readers would wait for their end.
    posix_spawn_file_actions_addclosefrom_np(&actions, keeper_report_fd + 1);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int code = ::posix_spawn(&keeper.pid, path.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(text[0]);
    ::close(reply[1]);
    if (code != 0) {
        ::close(text[1]);
        ::close(reply[0]);
        error = system_error("posix_spawn " + path, code);
        return false;
    }
    keeper.text = text[1];
    keeper.report = reply[0];
    return true;
}

// A keeper that ended early closes its end of the text pipe: the write then fails with EPIPE,
// which must not end the caller with SIGPIPE. Blocked for this thread while the text goes out.
struct PipeSignalBlock {
    sigset_t pipe_only, before;
    bool was_pending = false;
    bool raised = false;
    PipeSignalBlock() {
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
        sigset_t pending;
        was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    ~PipeSignalBlock() {
        if (raised && !was_pending) {
            const timespec now = {};
            while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;
};

// Sends the text (its length, then its bytes) and collects the report until the keeper closes
// its end: after '+' it keeps running, after '-' it ends. False when the deadline came first.
bool exchange(const Keeper& keeper, const std::string& text, std::string& message, std::string& error) {
    const std::uint64_t size = text.size();
    std::string header(sizeof size, '\0');
    std::memcpy(header.data(), &size, sizeof size);
    const std::string_view parts[] = {header, text};
    std::size_t part = 0, sent = 0;
    int text_fd = keeper.text;
    if (::fcntl(text_fd, F_SETFL, O_NONBLOCK) != 0) {
        error = system_error("fcntl(O_NONBLOCK)");
        return false;
    }
    PipeSignalBlock block;
    const auto deadline = std::chrono::steady_clock::now() + confirm_timeout;
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p[2] = {{keeper.report, POLLIN, 0}, {text_fd, POLLOUT, 0}};
        const int ready = ::poll(p, text_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            error = system_error("poll");
            break;
        }
        if (ready == 0) break;
        if (text_fd >= 0 && p[1].revents != 0) {
            const std::string_view rest = parts[part].substr(sent);
            const ssize_t n = ::write(text_fd, rest.data(), rest.size());
            const int code = errno;
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
                for (; part < std::size(parts) && sent == parts[part].size(); ++part) sent = 0;
                if (part == std::size(parts)) text_fd = -1;
            } else if (code == EPIPE) {
                block.raised = true;  // the keeper ended; its report says why
                text_fd = -1;
            } else if (code != EAGAIN && code != EINTR) {
                error = system_error("write (clipboard text)", code);
                break;
            }
        }
        if (p[0].revents != 0) {
            char buffer[512];
            const ssize_t n = ::read(keeper.report, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ended = true;
            else message.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return ended;
}

// Hands the text to a started keeper and waits for its word. `silent`: the keeper ended without
// a word, before it could have read the text (one started ahead and killed since, say).
bool hand_over(const Keeper& keeper, const std::string& text, std::string& error, bool& silent) {
    std::string message;
    const bool ended = exchange(keeper, text, message, error);
    ::close(keeper.text);
    ::close(keeper.report);
    silent = ended && message.empty();
    if (ended && message == "+") return true;
    // A keeper that failed ends by itself; one that cannot get its answer from the X server in
    // time is given up on. Either way it is this process's child, to be reaped.
    ::kill(keeper.pid, SIGKILL);
    while (::waitpid(keeper.pid, nullptr, 0) < 0 && errno == EINTR) {}
    if (!message.empty() && message[0] == '-') {
        error = message.substr(1);
    } else if (!ended) {
        if (error.empty())
            error = "the clipboard keeper did not take the CLIPBOARD selection within " +
                    std::to_string(confirm_timeout.count()) + " s";
    } else {
        error = "the clipboard keeper ended before taking the CLIPBOARD selection";
    }
    return false;
}

// Started by prepare_clipboard, waiting for its text. Unused, it reads the end of its pipe when
// this process ends, and ends too.
Keeper prepared;

}  // namespace

void prepare_clipboard() {
    if (prepared.pid != 0) return;
    std::string error;
    Keeper keeper;
    // A keeper that cannot be started now is tried again, and reported, at the paste.
    if (spawn_keeper(keeper, error)) prepared = keeper;
}

bool set_clipboard_text(const std::string& text, std::string& error) {
    Keeper keeper = prepared;
    prepared = {};
    bool silent = false;
    if (keeper.pid != 0) {
        if (hand_over(keeper, text, error, silent)) return true;
        if (!silent) return false;
        error.clear();
    }
    if (!spawn_keeper(keeper, error)) return false;
    return hand_over(keeper, text, error, silent);
}

bool is_clipboard_keeper(int argc, const char* const* argv) {
    return argc == 2 && std::strcmp(argv[1], clipboard_keeper_argument) == 0;
}

int run_clipboard_keeper() {
    // Started by hand rather than by set_clipboard_text: there is no text to serve.
    if (!is_pipe(keeper_text_fd) || !is_pipe(keeper_report_fd)) return 2;
    // A caller that gave up must show as a failed write, not end the keeper unseen.
    std::signal(SIGPIPE, SIG_IGN);
    if (::chdir("/") != 0) return fail(system_error("chdir /"));
    // Connected while the run's last steps before the paste go on: once the text comes, only
    // the selection is left to take.
    const std::string unusable = x11::prepare_clipboard_owner();
    std::string error;
    std::uint64_t size = 0;
    if (!read_exact(keeper_text_fd, reinterpret_cast<char*>(&size), sizeof size, error)) return fail(error);
    // Mapped at its exact size, rather than grown in a string, so that the peak is the text once.
    static char empty = '\0';
    char* data = &empty;
    if (size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return fail(system_error("mmap (" + std::to_string(size) + " bytes)"));
        data = static_cast<char*>(mapped);
    }
    if (!read_exact(keeper_text_fd, data, size, error)) return fail(error);
    ::close(keeper_text_fd);
    if (!unusable.empty()) return fail(unusable);
    error = x11::serve_clipboard(std::string_view(data, size), [] {
        report(true, "");
        ::close(keeper_report_fd);
    });
    return fail(error);
}

}  // namespace sa::platform
