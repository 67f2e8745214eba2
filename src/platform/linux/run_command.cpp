#include "platform/run_command.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sa::platform {

namespace {

std::string system_error(const char* call, int code) { return std::string(call) + ": " + std::strerror(code); }

// posix_spawnp cannot say "not found" apart from other failures on every libc, so the search
// path is walked first: the caller reports a missing tool differently.
bool on_search_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), F_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
        start = end + 1;
    }
    return false;
}

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

// Reads what the pipe holds; false, with `error` set, when the read fails.
bool drain(int fd, std::string& into, bool& open, std::string& error) {
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    else if (n == 0) open = false;
    else if (errno != EINTR && errno != EAGAIN) {
        error = system_error("read", errno);
        return false;
    }
    return true;
}

// A descriptor that polls readable when the child `pid` ends, or -1 where the kernel has none.
int end_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, double time_limit_seconds) {
    CommandResult result;
    if (argv.empty()) {
        result.error = "run_command: empty command line";
        return result;
    }
    if (!on_search_path(argv[0])) {
        result.outcome = CommandOutcome::missing;
        result.error = argv[0] + ": not found on PATH";
        return result;
    }
    Pipe out, err;
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
        result.error = system_error("pipe2", errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A process group of its own: the end of a command also ends what it started (a wrapper
    // script's children), as a job object does on Windows.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The program ignores SIGPIPE for itself; a command gets the usual dispositions back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.outcome = rc == ENOENT ? CommandOutcome::missing : CommandOutcome::failed_to_start;
        result.error = system_error(("posix_spawnp " + argv[0]).c_str(), rc);
        return result;
    }
    ::close(out.fd[1]);
    out.fd[1] = -1;
    ::close(err.fd[1]);
    err.fd[1] = -1;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(time_limit_seconds);
    bool out_open = true, err_open = true, timed_out = false;
    std::string failure;
    // The output is read until both pipes close, so a child that leaves a grandchild holding
    // them is still bounded by the limit.
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        if (!out_open) fds[0].fd = -1;
        if (!err_open) fds[1].fd = -1;
        const int n = ::poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR) {
            failure = system_error("poll", errno);
            break;
        }
        if (n <= 0) continue;
        if (fds[0].revents && !drain(out.fd[0], result.out, out_open, failure)) break;
        if (fds[1].revents && !drain(err.fd[0], result.err, err_open, failure)) break;
        // A tool that prints for ever would otherwise fill the memory within the time limit.
        if (result.out.size() + result.err.size() > command_output_limit) {
            failure = argv[0] + ": output exceeded the limit of " + std::to_string(command_output_limit >> 20) + " MiB";
            break;
        }
    }
    int status = 0;
    if (!timed_out && failure.empty()) {
        // Pipes closed; the child may still be finishing. Wait for it within the limit too, on
        // a descriptor of its end where there is one: a sleep between looks costs a
        // millisecond a command, as a child's pipes close just before it ends.
        int ended = end_descriptor(pid);
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (done < 0 && errno != EINTR) {
                // Its status is lost (SIGCHLD ignored reaps children unasked): not a success.
                // Nor is its group killed: with the child reaped, the id may name another's.
                result.outcome = CommandOutcome::failed;
                result.error = system_error("waitpid", errno);
                result.out.clear();
                result.err.clear();
                return result;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            pollfd end{ended, POLLIN, 0};
            if (ended >= 0 && ::poll(&end, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                ::close(ended);
                ended = -1;
            }
            if (ended < 0) ::usleep(1000);
        }
        if (ended >= 0) ::close(ended);
    }
    if (timed_out || !failure.empty()) {
        // The child is not reaped yet, so its id still names its group.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        result.outcome = timed_out ? CommandOutcome::timed_out : CommandOutcome::failed;
        result.error = failure;
        result.out.clear();
        result.err.clear();
        return result;
    }
    result.outcome = CommandOutcome::exited;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace sa::platform
