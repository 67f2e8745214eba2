/*
 * Builds a throwaway folder around a copy of the program, runs that copy as a child process, and
 * collects how it ended and what it wrote. A run forks, redirects the child's streams to files
 * under the root, and polls its exit and its log until it ends, a chosen log text appears or the
 * time limit passes. The log stays in the folder between runs, so text left by an earlier run can
 * also match.
 */
#include "support/program_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SA_PROGRAM
#error "SA_PROGRAM names the built program"
#endif

namespace test {

namespace {

// A file that is missing or cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shell takes the program as $0 and its arguments as $@. Because of the && chain, a failed
// setup step ends the shell with that step's status and the program is not started. The exec keeps
// the process id, so signals sent to the child reach the program itself.
const char* const network_setup =
    "ip link set lo up && ip link add v0 type veth peer name v1 && "
    "ip addr add 10.77.1.5/24 dev v0 && ip addr add 172.20.5.9/24 dev v1 && exec \"$0\" \"$@\"";

}  // namespace

ProgramFolder::ProgramFolder() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/sa-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    dir = root / "program";
    workdir = root / "elsewhere";
    fs::create_directories(dir);
    fs::create_directories(workdir);
    fs::copy_file(SA_PROGRAM, dir / "status_automation");
#ifdef SA_OPENCV_MODULE
    // Installed next to the program, where it looks for it.
    fs::copy_file(SA_OPENCV_MODULE, dir / fs::path(SA_OPENCV_MODULE).filename());
#endif
#ifdef SA_ATSPI_MODULE
    fs::copy_file(SA_ATSPI_MODULE, dir / fs::path(SA_ATSPI_MODULE).filename());
#endif
}

ProgramFolder::~ProgramFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

void ProgramFolder::write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a run that follows.
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::vector<std::string> ProgramFolder::read_log() const {
    std::vector<std::string> lines;
    // A FIFO put there by a test would hold the reading for ever.
    if (!fs::is_regular_file(dir / "status_automation.log")) return lines;
    std::istringstream in(read_all(dir / "status_automation.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

RunResult ProgramFolder::run(const RunOptions& options) const {
    const std::string program = options.program.value_or(dir / "status_automation").string();
    const std::string out_path = (root / ("stdout" + options.streams)).string();
    const std::string err_path = (root / ("stderr" + options.streams)).string();
    std::vector<std::string> words = {program};
    if (options.own_network) words = {"unshare", "--net", "--", "sh", "-c", network_setup, program};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // These pointers refer into `words`, which must not change from here until the exec.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // A status of 126 means the working directory could not be entered, 127 that the exec
        // failed.
        if (::chdir(workdir.c_str()) != 0) ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    int status = 0;
    bool acted = false;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        // One reading of the log for both: a line that appears between two readings would
        // otherwise stop the program before the act that the same line calls for.
        const std::vector<std::string> lines = read_log();
        if (!acted && options.act_at_log_text && options.act) {
            // Tested before the stop text, so a line that matches both acts first and stops
            // afterwards.
            for (const auto& line : lines) acted = acted || line.find(*options.act_at_log_text) != std::string::npos;
            if (acted) options.act(child);
        }
        bool stop = std::chrono::steady_clock::now() > deadline;
        if (!stop && options.stop_at_log_text) {
            for (const auto& line : lines) stop = stop || line.find(*options.stop_at_log_text) != std::string::npos;
        }
        if (stop) {
            ::kill(child, SIGTERM);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RunResult result;
    // Exactly one of the two applies: a child killed by SIGTERM leaves exit_status at -1 and
    // signal at 15.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = read_all(out_path);
    result.err = read_all(err_path);
    // Read again after the end, to include lines written since the last poll.
    result.log = read_log();
    return result;
}

}  // namespace test
