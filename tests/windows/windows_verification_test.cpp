// What a run asks before it acts, against real windows of other processes under Wine: the
// monitors, the window on top at a point and whose it is, who has the keyboard, the fail-safe
// alone, and whether a process is the user's own and still runs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/hit_test.hpp"
#include "platform/input.hpp"
#include "platform/processes.hpp"
#include "support/win_fixture.hpp"
#include "support/win_standin.hpp"

namespace {

using sa::platform::ProcessId;

constexpr const char* title = "TeamChat — Главное окно";

// The size the test display was started with (scripts/test_windows.sh).
sa::WindowRect test_screen() {
    const char* size = std::getenv("SA_TEST_SCREEN_SIZE");
    if (size == nullptr) return {};
    sa::WindowRect r;
    if (std::sscanf(size, "%dx%d", &r.width, &r.height) != 2) return {};
    return r;
}

bool inside(const sa::WindowRect& r, POINT p) {
    return p.x >= r.left && p.x < r.left + r.width && p.y >= r.top && p.y < r.top + r.height;
}

TEST(Monitors, TheTestDisplaysOneMonitor) {
    const sa::WindowRect screen = test_screen();
    ASSERT_GT(screen.width, 0) << "SA_TEST_SCREEN_SIZE is set by scripts/test_windows.sh";
    const sa::platform::Monitors m = sa::platform::monitors();
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.monitors.size(), 1u);
    EXPECT_EQ(test::to_text(m.monitors[0]), test::to_text(screen));
}

// The stand-in with another program's window over part of it, in front.
struct Covered : ::testing::Test {
    test::StandIn standin{title};
    test::Fixture cover{{"show:Covering window"}};

    void SetUp() override {
        ASSERT_EQ(standin.geometry.size(), 4u);
        ASSERT_TRUE(test::bring_to_front(cover.windows[0].handle));
    }
};

TEST_F(Covered, TheWindowOnTopAtAPointIsNamedWithItsProcess) {
    const sa::WindowRect own = standin.geometry.at("window");
    const sa::WindowRect over = cover.windows[0].rect;
    // Window 0 of the fixture lies over the stand-in's top left; its save button is below it.
    const POINT covered{own.left + 10, own.top + 10};
    const POINT save = test::centre(standin.geometry.at("save"));
    ASSERT_TRUE(inside(over, covered) && inside(own, covered));
    ASSERT_FALSE(inside(over, save));
    const sa::WindowRect screen = test_screen();
    const struct {
        const char* name;
        POINT at;
        bool any;
        ProcessId pid;
        std::string title;
        sa::WindowRect rect;
    } cases[] = {
        {"the covered part", covered, true, cover.child.pid, "Covering window", over},
        {"the stand-in's own button", save, true, standin.child.pid, title, own},
        {"the background", {screen.width - 5, screen.height - 5}, false, 0, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sa::platform::WindowAtPoint at = sa::platform::window_at(c.at.x, c.at.y);
        ASSERT_TRUE(at.ok) << at.error;
        EXPECT_EQ(at.window.any, c.any);
        EXPECT_EQ(at.window.pid, c.pid);
        EXPECT_EQ(at.window.owner_pid, 0);
        EXPECT_EQ(at.window.title, c.title);
        EXPECT_EQ(test::to_text(at.window.rect), test::to_text(c.rect));
    }
}

// A window of this process that the stand-in's window owns, as a dialog of another program's
// that belongs to the messenger: its owner's process is named too.
TEST_F(Covered, AnOwnedWindowNamesItsOwnersProcess) {
    const HWND owner = standin.window();
    ASSERT_NE(owner, nullptr);
    const HWND dialog =
        CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"Owned dialog", WS_POPUP | WS_VISIBLE | WS_BORDER | SS_NOTIFY, 700,
                        500, 200, 120, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    // SS_NOTIFY: a plain static window is transparent to the pointer, and WindowFromPoint passes it over.
    ASSERT_NE(dialog, nullptr);
    const sa::platform::WindowAtPoint at = sa::platform::window_at(800, 560);
    DestroyWindow(dialog);
    ASSERT_TRUE(at.ok) << at.error;
    EXPECT_TRUE(at.window.any);
    EXPECT_EQ(at.window.title, "Owned dialog");
    EXPECT_EQ(at.window.pid, static_cast<ProcessId>(GetCurrentProcessId()));
    EXPECT_EQ(at.window.owner_pid, static_cast<ProcessId>(standin.child.pid));
    EXPECT_EQ(test::to_text(at.window.rect), test::to_text({700, 500, 200, 120}));
}

TEST_F(Covered, TheKeyboardIsWithTheWindowInFront) {
    const struct {
        const char* name;
        HWND window;
        ProcessId pid;
        std::string title;
    } cases[] = {
        {"the stand-in brought to the front", standin.window(), standin.child.pid, title},
        {"the other window back in front", cover.windows[0].handle, cover.child.pid, "Covering window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::bring_to_front(c.window));
        const sa::platform::KeyboardFocus k = sa::platform::keyboard_focus();
        ASSERT_TRUE(k.ok) << k.error;
        EXPECT_TRUE(k.window.any);
        EXPECT_EQ(k.window.pid, c.pid);
        EXPECT_EQ(k.window.title, c.title);
        EXPECT_TRUE(k.agrees) << k.why;
    }
}

// The front window holds no focus (a program that took it away, SetFocus(NULL)): keys would reach
// no field of it.
TEST(KeyboardFocus, AFrontWindowWithoutAFocusDisagrees) {
    const HWND own = CreateWindowExW(0, L"STATIC", L"Nothing focused", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 200,
                                     100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(test::bring_to_front(own));
    SetFocus(nullptr);
    const sa::platform::KeyboardFocus k = sa::platform::keyboard_focus();
    DestroyWindow(own);
    ASSERT_TRUE(k.ok) << k.error;
    EXPECT_EQ(k.window.title, "Nothing focused");
    EXPECT_FALSE(k.agrees);
    EXPECT_EQ(k.why, "у окна «Nothing focused» на переднем плане ни один элемент не в фокусе ввода");
}

struct FailSafe : ::testing::Test {
    void SetUp() override { sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0}); }
    void TearDown() override { sa::platform::configure_input({}); }
};

TEST_F(FailSafe, AloneItStopsOnlyInACorner) {
    const sa::WindowRect s = test_screen();
    ASSERT_GT(s.width, 0);
    const struct {
        POINT at;
        bool aborted;
    } cases[] = {
        {{0, 0}, true},
        {{s.width - 1, 0}, true},
        {{2, s.height - 3}, true},
        {{s.width - 1, s.height - 1}, true},
        {{s.width / 2, s.height / 2}, false},
        {{3, 0}, false},  // beside a corner, out of its reach
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + ", " + std::to_string(c.at.y));
        ASSERT_TRUE(SetCursorPos(c.at.x, c.at.y));
        const sa::platform::InputResult r = sa::platform::check_fail_safe();
        EXPECT_EQ(r.aborted, c.aborted);
        EXPECT_EQ(r.ok, !c.aborted) << r.error;
    }
    // Turned off, a corner stops nothing.
    sa::platform::configure_input({.fail_safe = false, .pause_seconds = 0});
    ASSERT_TRUE(SetCursorPos(0, 0));
    EXPECT_TRUE(sa::platform::check_fail_safe().ok);
    SetCursorPos(s.width / 2, s.height / 2);
}

// The monitors tests/windows/two_monitors.sh stages ("WxH+X+Y ...", in Windows' coordinates):
// none when the tests run on one.
std::vector<sa::WindowRect> staged_monitors() {
    std::vector<sa::WindowRect> out;
    const char* listed = std::getenv("SA_TEST_MONITORS");
    std::istringstream in(listed != nullptr ? listed : "");
    for (std::string word; in >> word;) {
        sa::WindowRect r;
        if (std::sscanf(word.c_str(), "%dx%d%d%d", &r.width, &r.height, &r.left, &r.top) == 4) out.push_back(r);
    }
    return out;
}

// Two monitors, the second left of the primary (at negative x) and lower: the corners of each
// stop the run, also where they are no corner of the virtual screen, and a point above the
// second, on the virtual screen but on no monitor, is never clicked.
TEST(TwoMonitors, EachMonitorsCornersAndNoPointBetweenThem) {
    const std::vector<sa::WindowRect> staged = staged_monitors();
    if (staged.size() != 2) GTEST_SKIP() << "two monitors are staged by tests/windows/two_monitors.sh";
    // Wine's desktop process publishes the monitors it found shortly after the prefix starts.
    sa::platform::Monitors m = sa::platform::monitors();
    for (int i = 0; i < 100 && m.ok && m.monitors.size() < staged.size(); ++i) {
        Sleep(50);
        m = sa::platform::monitors();
    }
    ASSERT_TRUE(m.ok) << m.error;
    std::vector<std::string> got, want;
    for (const sa::WindowRect& r : m.monitors) got.push_back(test::to_text(r));
    for (const sa::WindowRect& r : staged) want.push_back(test::to_text(r));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got, want);

    sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0});
    const sa::WindowRect& primary = staged[0];
    const sa::WindowRect& left = staged[1];
    ASSERT_LT(left.left, 0);
    ASSERT_GT(left.top, primary.top);
    const struct {
        const char* name;
        POINT at;
        bool aborted;
    } pointers[] = {
        {"the primary's top left, beside the other monitor", {primary.left, primary.top}, true},
        {"the primary's bottom left", {primary.left + 1, primary.top + primary.height - 1}, true},
        {"the left monitor's top right, below the gap", {left.left + left.width - 1, left.top}, true},
        {"the left monitor's top left", {left.left, left.top}, true},
        {"the left monitor's middle", {left.left + left.width / 2, left.top + left.height / 2}, false},
        {"the left monitor's right edge, away from its corners", {left.left + left.width - 1, left.top + 100}, false},
    };
    for (const auto& p : pointers) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(SetCursorPos(p.at.x, p.at.y));
        POINT now{};
        ASSERT_TRUE(GetCursorPos(&now));
        ASSERT_EQ(now.x, p.at.x);
        ASSERT_EQ(now.y, p.at.y);
        EXPECT_EQ(sa::platform::check_fail_safe().aborted, p.aborted);
    }

    const POINT middle{left.left + left.width / 2, left.top + left.height / 2};
    ASSERT_TRUE(SetCursorPos(middle.x, middle.y));
    const POINT gap{left.left + left.width / 2, left.top - 10};
    const sa::platform::InputResult refused = sa::platform::click(gap.x, gap.y);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error,
              "click: point (" + std::to_string(gap.x) + ", " + std::to_string(gap.y) + ") is on no monitor");
    POINT now{};
    ASSERT_TRUE(GetCursorPos(&now));
    EXPECT_EQ(now.x, middle.x) << "nothing was sent";
    EXPECT_EQ(now.y, middle.y);
    // On the monitor at negative x a click lands where it was aimed.
    const POINT aimed{left.left + 100, left.top + 200};
    const sa::platform::InputResult clicked = sa::platform::click(aimed.x, aimed.y);
    EXPECT_TRUE(clicked.ok) << clicked.error;
    ASSERT_TRUE(GetCursorPos(&now));
    EXPECT_EQ(now.x, aimed.x);
    EXPECT_EQ(now.y, aimed.y);
    sa::platform::configure_input({});
}

TEST(Processes, OwnChildrenAreOwnAndAliveUntilTheyEnd) {
    test::Fixture running({"show:Running"});
    test::Fixture ended({"show:Ended"});
    ASSERT_TRUE(TerminateProcess(ended.child.process, 3));
    ASSERT_TRUE(ended.child.wait(5));
    const auto ended_pid = static_cast<ProcessId>(ended.child.pid);
    test::Fixture closed({"show:Closed"});
    const auto closed_pid = static_cast<ProcessId>(closed.child.pid);
    closed.child.kill();  // ended and its handle closed: the id names nothing now
    const struct {
        const char* name;
        ProcessId pid;
        bool alive;
    } cases[] = {
        {"this program", static_cast<ProcessId>(GetCurrentProcessId()), true},
        {"a child that runs", static_cast<ProcessId>(running.child.pid), true},
        {"a child that ended, its handle still open", ended_pid, false},
        {"a child that ended, its handle closed", closed_pid, false},
        {"no process id of Windows", -5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sa::platform::process_alive(c.pid), c.alive);
        // The same user in the same session, for what runs; what is gone is no one's.
        if (c.alive || c.pid <= 0) {
            EXPECT_EQ(sa::platform::process_is_own(c.pid), c.alive);
        }
    }
}

}  // namespace
