#pragma once

#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/log_lines.hpp"

namespace test {

namespace fs = std::filesystem;

struct RunResult {
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
    std::vector<std::string> log;  // the log's lines, without their line ends
};

struct RunOptions {
    // Run inside a network namespace of its own, whose only addresses are 10.77.1.5 and
    // 172.20.5.9 on interfaces that are down, besides 127.0.0.1.
    bool own_network = true;
    // Ends the program with SIGTERM once its log holds a line containing this text.
    std::optional<std::string> stop_at_log_text = std::nullopt;
    std::chrono::seconds limit{30};
    // What is started; the copy in the program folder unless set.
    std::optional<fs::path> program = std::nullopt;
    // Called once, with the program's process id, when its log first holds a line containing
    // `act_at_log_text`.
    std::optional<std::string> act_at_log_text = std::nullopt;
    std::function<void(pid_t)> act = nullptr;
    // Command-line arguments after the program's name.
    std::vector<std::string> args = {};
    // Appended to the names of the files in `root` that take its standard output and error, so
    // that runs at once keep theirs apart.
    std::string streams = "";
};

// A temporary program folder holding a copy of the built program, removed at the end.
struct ProgramFolder {
    ProgramFolder();
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    void write(const std::string& name, const std::string& bytes) const;
    // Started from another working directory than the program folder.
    RunResult run(const RunOptions& options = {}) const;
    std::vector<std::string> read_log() const;

    fs::path root;
    fs::path dir;      // the program folder
    fs::path workdir;  // the working directory it is started from
};

}  // namespace test
