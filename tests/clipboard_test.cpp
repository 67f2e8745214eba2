// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clipboard.hpp"
#include "support/processes.hpp"
#include "support/x_desktop.hpp"
#include "support/x_probe.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Numbered lines, so that a piece lost, doubled or swapped shows.
std::string long_text(std::size_t at_least) {
    std::string text;
    // Whole lines are added until the size is reached, so the result can exceed at_least by part
    // of a line. A caller that needs an exact size cuts it.
    for (int line = 0; text.size() < at_least; ++line) text += "строка " + std::to_string(line) + ": на встрече\n";
    return text;
}

// Members are built in this order and destroyed in reverse: the desktop has to run before x
// connects to it, and reader works through x. No window manager is started.
struct Clipboard : testing::Test {
    test::XDesktop desktop{{.window_manager = false}};
    test::XConnection x;
    test::SelectionReader reader{x};

    void set(const std::string& text) {
        std::string error;
        // A fatal assertion in a helper leaves only the helper. The test itself goes on after a
        // failed set, so its later checks may fail as well.
        ASSERT_TRUE(sa::platform::set_clipboard_text(text, error)) << error;
    }
};

TEST_F(Clipboard, OffersTheTextTargetsAndRefusesOthers) {
    set("на встрече");
    const std::set<std::string> offered = {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8",
                                           "STRING",  "TEXT"};
    const test::SelectionReply targets = reader.read("TARGETS");
    ASSERT_TRUE(targets.answered);
    EXPECT_EQ(targets.type, "ATOM");
    EXPECT_EQ(targets.format, 32);
    std::set<std::string> names;
    // Atom numbers are handed out by the server, so the names are compared instead.
    for (const unsigned long atom : targets.items) names.insert(x.name(atom));
    EXPECT_EQ(names, offered);
    // The set above swallows duplicates; equal counts show that no target is listed twice.
    EXPECT_EQ(targets.items.size(), offered.size());

    // A second reader of its own, as applications see it.
    std::string listed;
    ASSERT_EQ(test::run_tool({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, &listed), 0);
    std::set<std::string> lines;
    // Cuts at each newline and ignores whatever follows the last one. For "A\nB\n" the start moves
    // from 0 to 2 to 4, where no newline is found and the loop ends.
    for (std::size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1)
        lines.insert(listed.substr(at, end - at));
    EXPECT_EQ(lines, offered);

    const test::SelectionReply stamp = reader.read("TIMESTAMP");
    EXPECT_EQ(stamp.type, "INTEGER");
    ASSERT_EQ(stamp.items.size(), 1u);
    // Zero is CurrentTime in X, which says nothing about when the selection was taken; the owner
    // has to report a real server time.
    EXPECT_NE(stamp.items[0], 0u);

    // UTF8_STRINGS is one letter longer than an offered name, so comparing by prefix would show
    // here. A refusal must still be an answer: a requestor that hears nothing would wait until its
    // timeout.
    for (const char* other : {"image/png", "text/html", "MULTIPLE", "UTF8_STRINGS"}) {
        const test::SelectionReply reply = reader.read(other);
        EXPECT_TRUE(reply.answered) << other;
        EXPECT_TRUE(reply.refused) << other;
    }
}

TEST_F(Clipboard, EveryTextTargetGivesTheExactBytes) {
    struct Row {
        const char* name;
        std::string text;
        bool in_pieces;
    };
    // The short rows must arrive in one property and the two long ones through INCR. The exact row
    // is 128 * 1024 = 131072 bytes, a power of two, where a piece size that divides it leaves no
    // partial last piece. The cut may split a two-byte letter, which does no harm because bytes
    // are compared.
    const std::vector<Row> rows = {
        {"ascii", "Away until 15:00", false},
        {"cyrillic", "На встрече до 15:00 — перезвоню", false},
        {"emoji", "🌴 В отпуске 🏖️ до 3.07 👨‍👩‍👧", false},
        {"empty", "", false},
        {"100 kB", long_text(100 * 1024), true},
        {"128 KiB exactly", long_text(128 * 1024).substr(0, 128 * 1024), true},
    };
    struct Target {
        const char* target;
        const char* type;
    };
    // The reply type repeats the requested name except for TEXT, which leaves the choice of
    // encoding to the owner and comes back as UTF8_STRING.
    const std::vector<Target> targets = {{"UTF8_STRING", "UTF8_STRING"},
                                         {"text/plain;charset=utf-8", "text/plain;charset=utf-8"},
                                         {"STRING", "STRING"},
                                         {"TEXT", "UTF8_STRING"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set(row.text);
        for (const auto& target : targets) {
            SCOPED_TRACE(target.target);
            const test::SelectionReply reply = reader.read(target.target);
            ASSERT_TRUE(reply.answered);
            EXPECT_FALSE(reply.refused);
            EXPECT_EQ(reply.incr, row.in_pieces);
            EXPECT_EQ(reply.type, target.type);
            EXPECT_EQ(reply.format, 8);
            // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two texts of
            // 100 kB.
            EXPECT_TRUE(reply.bytes == row.text) << reply.bytes.size() << " bytes instead of " << row.text.size();
        }
        std::string pasted;
        ASSERT_EQ(test::run_tool({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, &pasted), 0);
        EXPECT_TRUE(pasted == row.text) << "xclip: " << pasted.size() << " bytes instead of " << row.text.size();
    }
}

// Two applications pasting a long text at once: each transfer keeps its own place.
TEST_F(Clipboard, TransfersInPiecesRunSideBySide) {
    const std::string text = long_text(300 * 1024);
    set(text);
    test::XConnection other_connection;
    test::SelectionReader other(other_connection);
    // Both transfers are started before either is finished, so the keeper has two unfinished ones
    // on separate connections at the same time.
    test::SelectionReply first = reader.request("UTF8_STRING");
    test::SelectionReply second = other.request("STRING");
    ASSERT_TRUE(first.incr);
    ASSERT_TRUE(second.incr);
    test::SelectionReader beside(x);  // another window of the same client
    // This one is read to its end while the first two still wait, so the keeper must not serve
    // transfers strictly one after another. Its window shares a connection with the first reader,
    // so a transfer has to be told apart by window and not by client.
    test::SelectionReply third = beside.read("TEXT");
    reader.finish(first);
    other.finish(second);
    for (const auto* reply : {&first, &second, &third}) {
        EXPECT_TRUE(reply->answered);
        EXPECT_TRUE(reply->bytes == text) << reply->bytes.size() << " bytes";
    }
}

std::string link_target(const fs::path& path) {
    // With an error code the call returns an empty path instead of throwing, so an unreadable link
    // shows up as a failed comparison in the test.
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

// The caller may end right after the call: the text stays, and nothing of the caller's is held.
TEST_F(Clipboard, TextOutlivesTheSettingProcessWhichHoldsNothingOpen) {
    const std::string text = "после выхода 🌙";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t setter = ::fork();
    ASSERT_GE(setter, 0);
    // The child sends its stdout and stderr into the pipe, as a caller whose output is captured
    // would have them. A keeper that inherited either one would hold the pipe open after the child
    // is gone.
    if (setter == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        std::string error;
        // The child leaves through _exit so that its copy of the fixture is not destroyed: those
        // destructors belong to the parent, which still uses the desktop.
        const bool ok = sa::platform::set_clipboard_text(text, error);
        ::_exit(ok ? 0 : 1);
    }
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(setter, &status, 0), setter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The pipe ends only when every write end is closed. The parent has closed its own and the
    // setter has exited, so only a keeper could still hold one.
    pollfd p = {out[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the setter's output pipe is still held open";
    char c;
    // A hang-up also makes the descriptor ready, so the read tells the cases apart: 0 is the end
    // of the pipe, 1 would be stray output.
    EXPECT_EQ(::read(out[0], &c, 1), 0);
    ::close(out[0]);

    EXPECT_TRUE(reader.read("UTF8_STRING").bytes == text);

    const pid_t keeper = test::selection_owner_pid(x);
    ASSERT_GT(keeper, 0);
    EXPECT_NE(keeper, setter);
    // In a session of its own the keeper is not hit by signals meant for the caller's terminal
    // session.
    EXPECT_NE(::getsid(keeper), ::getsid(0));
    const fs::path proc = "/proc/" + std::to_string(keeper);
    // A process keeps the file system of its working directory busy, so the keeper must not stay
    // in the caller's directory.
    EXPECT_EQ(link_target(proc / "cwd"), "/");
    int sockets = 0;
    for (const auto& entry : fs::directory_iterator(proc / "fd")) {
        const std::string fd = entry.path().filename().string();
        const std::string target = link_target(entry.path());
        if (fd == "0" || fd == "1" || fd == "2") {
            EXPECT_EQ(target, "/dev/null") << "fd " << fd;
        } else {
            // Its X connection, and nothing inherited.
            EXPECT_EQ(target.rfind("socket:", 0), 0u) << "fd " << fd << ": " << target;
            ++sockets;
        }
    }
    // Exactly one socket: a second would be a connection taken over from the caller, such as the
    // one the fixture opened before the fork.
    EXPECT_EQ(sockets, 1);
}

TEST_F(Clipboard, KeeperEndsWhenAnotherClientTakesTheSelection) {
    set("первый");
    const pid_t first = test::selection_owner_pid(x);
    ASSERT_GT(first, 0);
    set("второй");
    const pid_t second = test::selection_owner_pid(x);
    ASSERT_GT(second, 0);
    // Each text set this way gets a keeper of its own, and the older one must go, or processes
    // would pile up with every call.
    EXPECT_NE(second, first);
    EXPECT_TRUE(test::process_ends(first));
    EXPECT_TRUE(reader.read("UTF8_STRING").bytes == "второй");

    // An application copying text of its own.
    XSetSelectionOwner(x.display, x.atom("CLIPBOARD"), reader.window, CurrentTime);
    // XSync sends the buffered request and waits until the server has handled it, so the claim is
    // in force before the checks below.
    XSync(x.display, False);
    EXPECT_TRUE(test::process_ends(second));
    // The keeper on its way out must not clear the selection, which now belongs to somebody else.
    EXPECT_EQ(XGetSelectionOwner(x.display, x.atom("CLIPBOARD")), reader.window);
}

// This process's children now: the keeper started ahead shows as the one more.
std::set<pid_t> children() {
    std::set<pid_t> pids;
    // The kernel lists children under the thread that created them, so the lists of all threads
    // are joined.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid; in >> pid;) pids.insert(pid);
    }
    return pids;
}

// The keeper started ahead of the paste: nothing reaches the clipboard until the text is set,
// the text set is served by that keeper even over what the user copied meanwhile, and one that
// ended meanwhile is replaced at the paste.
TEST_F(Clipboard, AKeeperStartedAheadTakesTheClipboardOnlyWithTheText) {
    // Gives the clipboard a known owner, so that a claim made too early shows as a change of
    // owner.
    XSetSelectionOwner(x.display, x.atom("CLIPBOARD"), reader.window, CurrentTime);
    XSync(x.display, False);
    // The second round begins with the keeper of the first still owning the clipboard; both rounds
    // compare with the state they find and not with a fixed one.
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed before the paste" : "used");
        const Window owner_before = XGetSelectionOwner(x.display, x.atom("CLIPBOARD"));
        const std::set<pid_t> before = children();
        sa::platform::prepare_clipboard();
        std::set<pid_t> started = children();
        // Children from earlier, such as the keeper of the previous round, are taken out, which
        // leaves the newly started one.
        for (const pid_t pid : before) started.erase(pid);
        ASSERT_EQ(started.size(), 1u);
        const pid_t ahead = *started.begin();
        // A claim that must not happen cannot be waited for, so the keeper gets 200 ms in which a
        // premature one would show.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(XGetSelectionOwner(x.display, x.atom("CLIPBOARD")), owner_before);
        // The user copies something while the run waits: the keeper's claim must come later still.
        XSetSelectionOwner(x.display, x.atom("CLIPBOARD"), reader.window, CurrentTime);
        XSync(x.display, False);
        // The killed keeper is also reaped before the text is set, so it is surely gone by then.
        if (killed) {
            ::kill(ahead, SIGKILL);
            ::waitpid(ahead, nullptr, 0);
        }
        // Each round has its own text; otherwise the one left from the first round could pass for
        // the second.
        const std::string text = killed ? "после замены" : "заранее";
        set(text);
        EXPECT_TRUE(reader.read("UTF8_STRING").bytes == text);
        const pid_t owner = test::selection_owner_pid(x);
        if (killed) EXPECT_NE(owner, ahead);
        else EXPECT_EQ(owner, ahead);
    }
}

// One never used ends with the process that started it.
TEST_F(Clipboard, AKeeperStartedAheadAndNotUsedEndsWithTheRun) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    // The child plays the whole run: it prepares a keeper, reports its pid through the pipe and
    // exits without setting a text. If no new child appears, the pid stays 0 and the parent's
    // check on it fails.
    if (run == 0) {
        const std::set<pid_t> before = children();
        sa::platform::prepare_clipboard();
        pid_t ahead = 0;
        for (const pid_t pid : children())
            if (!before.count(pid)) ahead = pid;
        (void)!::write(out[1], &ahead, sizeof ahead);
        ::_exit(0);
    }
    ::close(out[1]);
    pid_t ahead = 0;
    ASSERT_EQ(::read(out[0], &ahead, sizeof ahead), static_cast<ssize_t>(sizeof ahead));
    ::close(out[0]);
    ::waitpid(run, nullptr, 0);
    ASSERT_GT(ahead, 0);
    EXPECT_TRUE(test::process_ends(ahead));
    // No owner at all: the unused keeper never claimed the selection, not even while ending.
    EXPECT_EQ(XGetSelectionOwner(x.display, x.atom("CLIPBOARD")), 0u);
}

TEST(ClipboardKeeper, EndsWithTheDisplay) {
    test::XDesktop desktop({.window_manager = false});
    std::string error;
    ASSERT_TRUE(sa::platform::set_clipboard_text("до конца сеанса", error)) << error;
    pid_t keeper = 0;
    {
        // The inner scope closes this connection before the server is stopped. Xlib by default
        // ends the whole process when a connection in use breaks, which would take the test down.
        test::XConnection x;
        keeper = test::selection_owner_pid(x);
    }
    ASSERT_GT(keeper, 0);
    ::kill(desktop.server, SIGTERM);
    ::waitpid(desktop.server, nullptr, 0);
    // The server is already reaped, so its pid must not stay in the desktop: the system may give
    // that number to another process.
    desktop.server = -1;
    EXPECT_TRUE(test::process_ends(keeper));
}

TEST(ClipboardKeeper, ReportsADisplayItCannotOpen) {
    // The cast gives both list elements one type, which the loop needs to deduce it. The null
    // entry stands for DISPLAY not being set at all.
    for (const char* display : {static_cast<const char*>(nullptr), ":4093"}) {
        if (display) ::setenv("DISPLAY", display, 1);
        else ::unsetenv("DISPLAY");
        std::string error;
        EXPECT_FALSE(sa::platform::set_clipboard_text("текст", error));
        EXPECT_EQ(error.rfind("XOpenDisplay: cannot open display", 0), 0u) << error;
        // Only a display that was named can be quoted in the message.
        if (display) {
            EXPECT_NE(error.find(display), std::string::npos) << error;
        }
    }
    ::unsetenv("DISPLAY");
}

// A display that takes the connection and never answers: the call gives up in bounded time and
// does not leave the keeper behind.
TEST(ClipboardKeeper, GivesUpOnADisplayThatNeverAnswers) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    int number = 4000;
    // Numbers already taken on this machine make bind fail and are passed over, starting from
    // :4000.
    for (; number < 4100; ++number) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The abstract name that Xlib tries first for ":N".
        const std::string name = std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(number);
        // An abstract name is not ended by a null byte; every byte within the given length counts.
        // The length passed to bind is therefore exact: for :4000 it covers 1 + 16 + 4 = 21 bytes
        // after the family.
        name.copy(address.sun_path, name.size());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0)
            break;
    }
    // Nothing is accepted before the call returns. The kernel completes the connection from the
    // listen queue, so the client connects and then waits for a reply that does not come.
    ASSERT_EQ(::listen(listener, 4), 0);
    ::setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    std::string error;
    EXPECT_FALSE(sa::platform::set_clipboard_text("текст", error));
    ::unsetenv("DISPLAY");
    EXPECT_NE(error.find("did not take the CLIPBOARD selection"), std::string::npos) << error;

    // Takes the queued connection only now; what the keeper sent before it ended, and the end
    // itself, can still be read from it.
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ASSERT_GE(connection, 0) << "the keeper never connected";
    // Its setup request, then the end of the connection once the keeper is gone.
    bool ended = false;
    // At most 100 waits of 50 ms, so about 5 seconds of silence fail the test. Reads that return
    // data are passed over; only a read of 0 bytes is the end.
    for (int i = 0; i < 100 && !ended; ++i) {
        pollfd p = {connection, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        ended = ::read(connection, buffer, sizeof buffer) == 0;
    }
    EXPECT_TRUE(ended);
    ::close(connection);
    ::close(listener);
}

}  // namespace
