#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/run_command.hpp"
#include "support/fake_tools.hpp"
#include "support/processes.hpp"

namespace {

using sa::platform::CommandOutcome;
using sa::platform::run_command;

TEST(RunCommand, PassesArgumentsUnchangedAndCapturesBothStreams) {
    test::FakeTools tools;
    tools.script("tool", "printf '%s|' \"$#\" \"$@\"; echo oops >&2; exit 3");
    const auto r = run_command({"tool", "a title with  blanks", "$HOME;rm -rf x", "*"});
    ASSERT_EQ(r.outcome, CommandOutcome::exited);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, "3|a title with  blanks|$HOME;rm -rf x|*|");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(RunCommand, TellsMissingFromUnstartableFromTimedOut) {
    test::FakeTools tools;
    EXPECT_EQ(run_command({"no-such-tool-here"}).outcome, CommandOutcome::missing);

    tools.script("plain", "exit 0", /*executable=*/false);
    const auto refused = run_command({"plain"});
    EXPECT_EQ(refused.outcome, CommandOutcome::failed_to_start);
    EXPECT_NE(refused.error.find("Permission denied"), std::string::npos) << refused.error;

    // The child also leaves a grandchild holding the output pipe: the limit still holds.
    tools.script("hang", "echo $$ > pid; sleep 30 & sleep 30");
    const auto start = std::chrono::steady_clock::now();
    const auto hung = run_command({"hang"}, 0.5);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(hung.outcome, CommandOutcome::timed_out);
    EXPECT_LT(took, std::chrono::seconds(5));
    const int pid = std::stoi(tools.read("pid"));
    EXPECT_NE(::kill(pid, 0), 0) << "the timed-out child was neither killed nor reaped";

    // One that closes its output and runs on is waited for up to the limit only.
    tools.script("quiet", "echo $$ > pid; exec sleep 30 >&- 2>&-");
    const auto quiet_start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_command({"quiet"}, 0.5).outcome, CommandOutcome::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - quiet_start, std::chrono::seconds(5));
    EXPECT_NE(::kill(std::stoi(tools.read("pid")), 0), 0) << "the quiet child was neither killed nor reaped";
}

// A wrapper script's children end with it at the time limit, not only the script.
TEST(RunCommand, TimeOutEndsWhatTheCommandStarted) {
    test::FakeTools tools;
    tools.script("wmctrl", "sleep 30 & first=$!; sleep 30 & echo $first $! > children; sleep 30");
    EXPECT_EQ(run_command({"wmctrl", "-l"}, 1.0).outcome, CommandOutcome::timed_out);
    std::istringstream listed(tools.read("children"));
    std::vector<pid_t> children;
    for (pid_t pid = 0; listed >> pid;) children.push_back(pid);
    ASSERT_EQ(children.size(), 2u) << "the script had not started both children within the limit";
    for (const pid_t pid : children) EXPECT_TRUE(test::process_ends(pid)) << "child " << pid << " outlived the limit";
}

// Output is kept up to the limit, standard error counting with standard output.
TEST(RunCommand, ReadsOutputUpToTheLimitInFull) {
    test::FakeTools tools;
    const std::size_t err_size = 100000, out_size = sa::platform::command_output_limit - err_size;
    tools.script("full", "head -c " + std::to_string(out_size) + " /dev/zero; head -c " + std::to_string(err_size) +
                             " /dev/zero >&2");
    const auto r = run_command({"full"});
    ASSERT_EQ(r.outcome, CommandOutcome::exited) << r.error;
    EXPECT_EQ(r.out.size(), out_size);
    EXPECT_EQ(r.err.size(), err_size);
}

// Commands whose run cannot be followed to its end: each is ended and reaped, and reported as
// failed with the reason, without the output read so far.
TEST(RunCommand, EndsACommandItCannotFollowAsFailed) {
    struct Row {
        const char* name;
        std::string script;
        bool children_ignored;  // SIGCHLD ignored while it runs: the system reaps it unasked
        std::string error;
    };
    const std::string limit = "tool: output exceeded the limit of 4 MiB";
    const std::vector<Row> rows = {
        {"prints for ever", "exec cat /dev/zero", false, limit},
        {"prints errors for ever", "exec cat /dev/zero >&2", false, limit},
        {"prints one byte past the limit",
         "head -c " + std::to_string(sa::platform::command_output_limit + 1) + " /dev/zero; exec sleep 30", false,
         limit},
        // poll refuses more descriptors than the limit on open files allows, here lowered from
        // outside while the command runs.
        {"poll fails", "/usr/bin/prlimit --pid $PPID --nofile=1: && echo lowered; exec sleep 30", false,
         "poll: Invalid argument"},
        {"its status is lost", "exit 3", true, "waitpid: No child processes"},
    };
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeTools tools;
        tools.script("tool", "echo $$ > pid\n" + row.script);
        const auto children = ::signal(SIGCHLD, row.children_ignored ? SIG_IGN : SIG_DFL);
        const auto r = run_command({"tool"}, 3.0);
        ::signal(SIGCHLD, children);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
        EXPECT_EQ(r.outcome, CommandOutcome::failed);
        EXPECT_EQ(r.error, row.error);
        EXPECT_TRUE(r.out.empty() && r.err.empty());
        EXPECT_NE(::kill(std::stoi(tools.read("pid")), 0), 0) << "the command was neither killed nor reaped";
    }
}

TEST(RunCommand, ReadsLargeOutputWithoutDeadlock) {
    test::FakeTools tools;
    tools.script("big", "head -c 1000000 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero >&2");
    const auto r = run_command({"big"});
    ASSERT_EQ(r.outcome, CommandOutcome::exited);
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.err.size(), 300000u);
}

}  // namespace
