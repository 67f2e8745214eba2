// One scan of the process table, as the program does every 2 s while it waits: on the
// machine as it is, and with a few hundred extra processes like a busy desktop's.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/process_wait.hpp"
#include "platform/processes.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int child_count = 300;
constexpr const char* sleeper = "/bin/sleep";
// The kernel cuts a process's own name to 15 bytes; names that long make the scan read
// /proc/PID/cmdline as well.
constexpr std::size_t short_name_limit = 15;

// Desktop-like names; every third child gets a long one, so that about a third of them
// take the slower path.
constexpr const char* short_names[] = {"chatd",   "mailer",      "syncer",  "notes", "player",
                                       "indexer", "tray-applet", "updater", "agent", "watcher"};
constexpr const char* long_names[] = {"teamchat-desktop-client", "videoconference-helper",     "calendar-sync-daemon",
                                      "office-suite-renderer",   "password-manager-agent",     "web-browser-content",
                                      "calendar-syncer",         "notification-center-service"};

std::string child_name(int i) {
    std::string name =
        i % 3 == 0 ? long_names[(i / 3) % std::size(long_names)] : short_names[i % std::size(short_names)];
    name += '-';
    name += std::to_string(i);
    return name;
}

// The extra processes: /bin/sleep started through symbolic links of those names, so
// that both the kernel's short name and the command line carry them.
class Children {
public:
    Children() = default;
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    ~Children() { stop(); }

    bool running() const { return !pids_.empty(); }
    const std::unordered_set<std::string>& names() const { return names_; }

    bool start(std::string& error) {
        if (running()) return true;
        char dir_template[] = "/tmp/sa-scan-bench-XXXXXX";
        if (::mkdtemp(dir_template) == nullptr) {
            error = std::string("mkdtemp: ") + std::strerror(errno);
            return false;
        }
        const fs::path dir = dir_template;
        const bool ok = spawn_all(dir, error);
        // Once started the children no longer need their links: nothing is left behind
        // even if this process is killed.
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!ok) stop();
        return ok;
    }

    void stop() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
        pids_.clear();
        names_.clear();
    }

private:
    bool spawn_all(const fs::path& dir, std::string& error) {
        // Each child holds the write end until its exec closes it, so reading to the end
        // waits until all of them run /bin/sleep; a failed exec writes its errno first.
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            error = std::string("pipe2: ") + std::strerror(errno);
            return false;
        }
        const pid_t parent = ::getpid();
        bool ok = true;
        for (int i = 0; i < child_count && ok; ++i) {
            const std::string name = child_name(i);
            const std::string link = (dir / name).string();
            std::error_code ec;
            fs::create_symlink(sleeper, link, ec);
            if (ec) {
                error = "symlink " + link + ": " + ec.message();
                ok = false;
                break;
            }
            char arg0[256];
            std::snprintf(arg0, sizeof arg0, "%s", link.c_str());
            char arg1[] = "600";
            char* argv[] = {arg0, arg1, nullptr};
            const pid_t pid = ::fork();
            if (pid < 0) {
                error = std::string("fork: ") + std::strerror(errno);
                ok = false;
                break;
            }
            if (pid == 0) {
                // Dies with this process however it ends, even by SIGKILL.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(127);
                ::execv(arg0, argv);
                const int e = errno;
                [[maybe_unused]] const auto n = ::write(pipe_fds[1], &e, sizeof e);
                ::_exit(127);
            }
            pids_.push_back(pid);
            names_.insert(name);
        }
        ::close(pipe_fds[1]);
        int exec_errno = 0;
        ssize_t n;
        do n = ::read(pipe_fds[0], &exec_errno, sizeof exec_errno);
        while (n < 0 && errno == EINTR);
        ::close(pipe_fds[0]);
        if (ok && n > 0) {
            error = std::string("exec ") + sleeper + ": " + std::strerror(exec_errno);
            ok = false;
        }
        return ok;
    }

    std::vector<pid_t> pids_;
    std::unordered_set<std::string> names_;
};

// One set for the whole run, started at most once, rather than for each of the runs
// that Google Benchmark makes to choose an iteration count.
Children& children() {
    static Children set;
    return set;
}

struct TableCount {
    std::int64_t processes = 0;
    std::int64_t long_names = 0;
    std::int64_t children_seen = 0;
};

bool count_table(TableCount& count, std::string& error) {
    const auto& names = children().names();
    return sa::platform::for_each_process(
        [&](sa::platform::ProcessId, std::string_view name) {
            ++count.processes;
            if (name.size() >= short_name_limit) ++count.long_names;
            if (names.count(std::string(name)) != 0) ++count.children_seen;
            return false;
        },
        error);
}

void scan(benchmark::State& state, bool with_children, const char* wanted_name) {
    std::string error;
    if (with_children) {
        if (!children().start(error)) {
            state.SkipWithError(("children not started: " + error).c_str());
            return;
        }
    } else {
        children().stop();
    }

    TableCount count;
    if (!count_table(count, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Full names prove that the long ones were read whole, through the slower path.
    if (with_children && count.children_seen != child_count) {
        state.SkipWithError(("only " + std::to_string(count.children_seen) + " of " + std::to_string(child_count) +
                             " children seen by their full names")
                                .c_str());
        return;
    }

    const sa::WantedProcess wanted = sa::wanted_process(wanted_name);
    for (auto _ : state) {
        std::string scan_error;
        const auto found = sa::find_process(wanted, scan_error);
        benchmark::DoNotOptimize(found);
        if (!scan_error.empty() || found) {
            state.SkipWithError(found ? "a process matched a name that should never match" : scan_error.c_str());
            break;
        }
    }

    state.counters["processes"] = static_cast<double>(count.processes);
    state.counters["long_names"] = static_cast<double>(count.long_names);
    // Iterations × processes over the time, inverted: seconds per process read.
    state.counters["per_process"] =
        benchmark::Counter(static_cast<double>(count.processes),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// A name that nothing has; and one whose cut form the long-named children share, so that
// their full names must be read.
BENCHMARK_CAPTURE(scan, machine_only, false, "no-such-messenger-xyz")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scan, with_300_children, true, "no-such-messenger-xyz")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scan, with_300_children_cut_name_shared, true, "teamchat-desktop-client")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
