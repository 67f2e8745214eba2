// Running a command on Windows: a console program started without a console, its output read
// through pipes, a time limit that ends it and whatever it started.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/paths.hpp"
#include "platform/processes.hpp"
#include "platform/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"

namespace {

using sa::platform::CommandOutcome;
using sa::platform::run_command;

std::string probe() { return sa::path_text(test::own_folder() / "command_probe.exe"); }

TEST(WindowsRunCommand, PassesArgumentsUnchangedAndCapturesBothStreams) {
    const auto dir = test::make_temp_dir("sa-cmd-");
    const std::string args_file = sa::path_text(dir / "args");
    // Windows hands a child one command line string, so each argument has to survive quoting and
    // splitting: spaces, an inner quote, backslashes at the end, an empty string and letters
    // outside ASCII.
    const std::vector<std::string> odd = {"two words", "quote \" inside", "trailing\\", "\\\\server\\share\\",
                                          "", "Статус ✓"};
    // The number after each text is its repeat count, so "ошибка" with 2 must come back as
    // "ошибкаошибка".
    std::vector<std::string> argv = {probe(), "--out", "вывод", "1", "--err", "ошибка", "2", "--exit", "3"};
    argv.insert(argv.end(), odd.begin(), odd.end());
    argv.insert(argv.end(), {"--args", args_file});
    const auto r = run_command(argv);
    ASSERT_EQ(r.outcome, CommandOutcome::exited) << r.error;
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, "вывод");
    EXPECT_EQ(r.err, "ошибкаошибка");
    auto lines = test::read_lines(dir / "args");
    // Guards the indexing below, and fails if the empty argument was dropped. Entry 0, the
    // program's path, is counted but not compared.
    ASSERT_EQ(lines.size(), argv.size());
    for (std::size_t i = 1; i < argv.size(); ++i) EXPECT_EQ(lines[i], argv[i]) << i;
    std::filesystem::remove_all(dir);
}

TEST(WindowsRunCommand, TellsMissingFromTimedOut) {
    const auto missing = run_command({"no-such-tool-for-status-automation"});
    EXPECT_EQ(missing.outcome, CommandOutcome::missing);
    EXPECT_EQ(missing.error, "no-such-tool-for-status-automation: not found on PATH");
    EXPECT_EQ(run_command({"C:\\no\\such\\tool.exe"}).outcome, CommandOutcome::missing);

    const auto start = std::chrono::steady_clock::now();
    const auto slow = run_command({probe(), "--out", "early", "1", "--sleep", "20000"}, 1.0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(slow.outcome, CommandOutcome::timed_out);
    // The lower bound shows that the 1 s limit was really waited for, the upper one that the 20 s
    // sleep was cut short.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
    std::string error;
    bool still_there = false;
    sa::platform::for_each_process(
        [&](sa::platform::ProcessId, std::string_view name) { return still_there = name == "command_probe.exe"; },
        error);
    EXPECT_FALSE(still_there) << "the limit ends the program";
}

// 1000 characters written 1000 times give 1,000,000 bytes per stream, far beyond a pipe's default
// buffer. Reading one stream to its end before the other would leave the child blocked on the full
// pipe.
TEST(WindowsRunCommand, ReadsLargeOutputWithoutDeadlock) {
    const std::string chunk(1000, 'x');
    const auto r = run_command({probe(), "--out", chunk, "1000", "--err", chunk, "1000"});
    ASSERT_EQ(r.outcome, CommandOutcome::exited) << r.error;
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.err.size(), 1000000u);
}

}  // namespace
