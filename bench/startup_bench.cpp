// A whole run of the built program, from its start to its end, where no profile fits: it
// writes its first and only log line and exits. The time is so an upper bound of the time
// from start to the first log line.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// No key can be an address prefix and there is no "default": nothing is selected.
constexpr const char* config_text = R"({"_app": {}, "192.0.2.77.x": {}})";
constexpr const char* log_name = "status_automation.log";

// The program reads its config and writes its log next to itself, so it runs from a
// folder of its own, removed at the end.
struct ProgramFolder {
    fs::path dir;
    fs::path program;
    std::string error;

    ProgramFolder() {
        char dir_template[] = "/tmp/sa-startup-bench-XXXXXX";
        if (::mkdtemp(dir_template) == nullptr) {
            error = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        dir = dir_template;
        program = dir / "status_automation";
        std::error_code ec;
        fs::copy_file(SA_PROGRAM, program, ec);
        if (!ec) fs::permissions(program, fs::perms::owner_all, fs::perm_options::add, ec);
        if (ec) {
            error = "copy of " + std::string(SA_PROGRAM) + ": " + ec.message();
            return;
        }
        std::ofstream config(dir / "config.json", std::ios::binary);
        config << config_text;
        if (!config.flush()) error = "config.json not written";
    }
    ~ProgramFolder() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
};

// Empty when the log holds exactly one whole line; else what is wrong.
std::string check_log(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "no " + std::string(log_name);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return std::string(log_name) + " is empty";
    if (text.back() != '\n' || text.find('\n') != text.size() - 1) {
        return std::string(log_name) + " should hold one line, holds: " + text;
    }
    return {};
}

struct Actions {
    posix_spawn_file_actions_t value;
    Actions() { posix_spawn_file_actions_init(&value); }
    ~Actions() { posix_spawn_file_actions_destroy(&value); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
};

void whole_run(benchmark::State& state) {
    const ProgramFolder folder;
    if (!folder.error.empty()) {
        state.SkipWithError(folder.error.c_str());
        return;
    }
    const fs::path log = folder.dir / log_name;
    const std::string program = folder.program.string();
    Actions actions;
    posix_spawn_file_actions_addopen(&actions.value, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    double max_rss_kib = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        // An old log must not pass for this run's.
        state.PauseTiming();
        std::error_code ec;
        fs::remove(log, ec);
        state.ResumeTiming();

        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, program.c_str(), &actions.value, nullptr, argv, environ);
        if (rc != 0) {
            state.SkipWithError(("posix_spawn: " + std::string(std::strerror(rc))).c_str());
            break;
        }
        int status = 0;
        rusage usage{};
        // wait4 is waitpid that also tells the child's own memory and processor use.
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}

        state.PauseTiming();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("program ended with wait status " + std::to_string(status)).c_str());
            break;
        }
        if (const std::string wrong = check_log(log); !wrong.empty()) {
            state.SkipWithError(wrong.c_str());
            break;
        }
        max_rss_kib += static_cast<double>(usage.ru_maxrss);
        cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        state.ResumeTiming();
    }
    state.counters["child_maxrss_KiB"] = benchmark::Counter(max_rss_kib, benchmark::Counter::kAvgIterations);
    state.counters["child_cpu_s"] = benchmark::Counter(cpu_seconds, benchmark::Counter::kAvgIterations);
}

// The same start and wait for /bin/true: what any process costs on this machine, the floor
// under the figure above.
void spawn_floor(benchmark::State& state) {
    Actions actions;
    posix_spawn_file_actions_addopen(&actions.value, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, arg0, &actions.value, nullptr, argv, environ);
        if (rc != 0) {
            state.SkipWithError(("posix_spawn: " + std::string(std::strerror(rc))).c_str());
            break;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("/bin/true failed");
            break;
        }
    }
}

}  // namespace

// The parent only waits, so its processor time says nothing: wall-clock time it is.
BENCHMARK(whole_run)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(spawn_floor)->UseRealTime()->Unit(benchmark::kMicrosecond);
