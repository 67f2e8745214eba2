// What is at a point of a real X desktop and who has its keyboard, against what the desktop's
// own tools (xrandr, wmctrl, xwininfo, xprop) and the windows' programs say.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/hit_test.hpp"
#include "platform/input.hpp"
#include "support/standin_stage.hpp"
#include "support/x_control.hpp"
#include "support/x_desktop.hpp"
#include "support/x_windows.hpp"
#include "support/xorg_dummy.hpp"

#ifndef SA_HINT_WINDOW
#error "SA_HINT_WINDOW names the helper that opens dialogs and desktop windows"
#endif

namespace {

namespace fs = std::filesystem;
using sa::WindowRect;

std::vector<WindowRect> sorted(std::vector<WindowRect> rects) {
    std::sort(rects.begin(), rects.end(), [](const WindowRect& a, const WindowRect& b) {
        return std::tie(a.left, a.top) < std::tie(b.left, b.top);
    });
    return rects;
}

std::string describe(const std::vector<WindowRect>& rects) {
    std::string s;
    for (const auto& r : rects)
        s += std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.left) + "+" +
             std::to_string(r.top) + " ";
    return s;
}

// Two monitors of different heights on one 1600x900 screen: the right one is shorter.
const std::vector<WindowRect> two_monitors = {{0, 0, 1000, 900}, {1000, 0, 600, 500}};

// Splits the current display's screen as `two_monitors` with xrandr --setmonitor: the left one
// takes the screen's output, so that the whole-screen monitor goes.
void split_screen() {
    ASSERT_EQ(test::run_tool({"xrandr", "--setmonitor", "left", "1000/264x900/238+0+0", "screen"}), 0);
    ASSERT_EQ(test::run_tool({"xrandr", "--setmonitor", "right", "600/158x500/132+1000+0", "none"}), 0);
}

TEST(Monitors, AreTheServersMonitorsAtTheirPlaces) {
    struct Row {
        const char* name;
        std::vector<std::string> server_args;
        bool split;
        std::vector<WindowRect> want;
    };
    const std::vector<Row> rows = {
        {"one RandR output", {}, false, {{0, 0, 1600, 900}}},
        {"split by xrandr --setmonitor", {}, true, two_monitors},
        // Xvfb stacks its Xinerama screens at 0,0.
        {"Xinerama's screens, no RandR",
         {"-extension", "RANDR", "+xinerama", "-screen", "1", "800x600x24"},
         false,
         {{0, 0, 1600, 900}, {0, 0, 800, 600}}},
        {"neither: the root window", {"-extension", "RANDR"}, false, {{0, 0, 1600, 900}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::XDesktop desktop({.width = 1600, .height = 900, .window_manager = false, .server_args = row.server_args});
        if (row.split) split_screen();
        const sa::platform::Monitors got = sa::platform::monitors();
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(sorted(got.monitors), sorted(row.want)) << describe(got.monitors);
    }
}

TEST(Monitors, WithoutADisplayNameTheCall) {
    ::setenv("DISPLAY", ":4093", 1);
    const auto got = sa::platform::monitors();
    const auto at = sa::platform::window_at(10, 10);
    const auto focus = sa::platform::keyboard_focus();
    ::unsetenv("DISPLAY");
    for (const auto& [ok, error] :
         {std::pair{got.ok, got.error}, std::pair{at.ok, at.error}, std::pair{focus.ok, focus.error}}) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "XOpenDisplay: cannot open display \":4093\"");
    }
}

// Xorg's dummy driver keeps the pointer on its CRTCs as hardware does: a pointer pushed past the
// shorter monitor's bottom rests in that monitor's corner, which is no corner of the screen.
TEST(DummyXorg, ThePointerRestsInAMonitorsCornerAndClicksStayOnTheMonitors) {
    const test::XorgDummy server(two_monitors);
    if (!server.why_not.empty()) GTEST_SKIP() << server.why_not;
    const auto got = sa::platform::monitors();
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(sorted(got.monitors), two_monitors) << describe(got.monitors);

    sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0});
    struct Row {
        int from_x, from_y;  // where the pointer starts, on a monitor
        int push_x, push_y;  // where it is sent
        int rest_x, rest_y;  // where the server leaves it
        bool stops;
    };
    const std::vector<Row> rows = {
        {1300, 250, 1599, 899, 1599, 499, true},   // the screen's corner is off the monitors
        {1300, 250, 1300, 899, 1300, 499, false},  // the right monitor's bottom edge
        {1300, 250, 1000, 899, 1000, 499, true},   // the right monitor's bottom-left
        {500, 450, 1300, 899, 999, 899, true},     // the left monitor's bottom-right
        {500, 450, 1300, 250, 1300, 250, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.push_x) + ", " + std::to_string(row.push_y));
        ASSERT_EQ(test::run_tool({"xdotool", "mousemove", std::to_string(row.from_x), std::to_string(row.from_y)}), 0);
        ASSERT_EQ(test::run_tool({"xdotool", "mousemove", std::to_string(row.push_x), std::to_string(row.push_y)}), 0);
        int x = 0, y = 0;
        ASSERT_TRUE(test::pointer_at(x, y));
        ASSERT_EQ(x, row.rest_x);
        ASSERT_EQ(y, row.rest_y);
        const sa::platform::InputResult result = sa::platform::check_fail_safe();
        EXPECT_EQ(result.aborted, row.stops) << result.error;
        EXPECT_EQ(result.ok, !row.stops) << result.error;
    }

    // Xorg would move the pointer to a monitor's edge and click there.
    ASSERT_EQ(test::run_tool({"xdotool", "mousemove", "500", "400"}), 0);
    const auto refused = sa::platform::click(1300, 700);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.aborted);
    EXPECT_EQ(refused.error, "click: point (1300, 700) is on no monitor");
    int x = 0, y = 0;
    ASSERT_TRUE(test::pointer_at(x, y));
    EXPECT_EQ(x, 500);
    EXPECT_EQ(y, 400);
    sa::platform::configure_input({});
}

// The stand-in and another program's window, overlapping under openbox: the stand-in's outer
// corner at 100,100, the other's at 300,200.
struct TwoWindows : testing::Test {
    test::Stage stage;
    test::OtherWindow other;
    pid_t other_pid = -1;
    unsigned long standin_id = 0, other_id = 0;
    const std::string other_title = "Другая программа";

    void SetUp() override {
        other = stage.open_other_window(other_title, "текст");
        other_pid = stage.desktop.children.back();
        standin_id = test::wait_for_window(test::title);
        other_id = test::wait_for_window(other_title);
        ASSERT_NE(standin_id, 0u);
        ASSERT_NE(other_id, 0u);
        ASSERT_TRUE(test::move_window(standin_id, 100, 100));
        ASSERT_TRUE(test::move_window(other_id, 300, 200));
    }
};

TEST_F(TwoWindows, ThePointGivesTheWindowOnTopThere) {
    struct Row {
        const char* name;
        bool standin_on_top;
        int x, y;
        int want;  // 0: the background, 1: the stand-in, 2: the other window
    };
    const std::vector<Row> rows = {
        {"overlap, stand-in on top", true, 400, 300, 1},
        {"overlap, other on top", false, 400, 300, 2},
        {"stand-in alone, below the other", false, 150, 150, 1},
        {"other alone, below the stand-in", true, 700, 450, 2},
        {"the frame's title bar", true, 200, 105, 1},
        {"background", true, 1200, 750, 0},
        {"off the screen", true, 1500, 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(test::activate_window(row.standin_on_top ? standin_id : other_id));
        const auto got = sa::platform::window_at(row.x, row.y);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.window.any, row.want != 0);
        if (row.want == 0) continue;
        const unsigned long id = row.want == 1 ? standin_id : other_id;
        EXPECT_EQ(got.window.pid, row.want == 1 ? stage.pid : other_pid);
        EXPECT_EQ(got.window.title, row.want == 1 ? test::title : other_title);
        EXPECT_EQ(got.window.rect, test::outer_rect(id)) << describe({got.window.rect});
        EXPECT_EQ(got.window.owner_pid, 0);
    }
}

TEST_F(TwoWindows, TheKeyboardIsWithTheWindowActivated) {
    for (const bool standin : {false, true, false}) {
        SCOPED_TRACE(standin ? "stand-in" : "other");
        ASSERT_TRUE(test::activate_window(standin ? standin_id : other_id));
        const auto got = sa::platform::keyboard_focus();
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_TRUE(got.window.any);
        EXPECT_EQ(got.window.pid, standin ? stage.pid : other_pid);
        EXPECT_EQ(got.window.title, standin ? test::title : other_title);
        EXPECT_EQ(got.window.rect, test::outer_rect(standin ? standin_id : other_id));
        EXPECT_TRUE(got.agrees) << got.why;
    }
}

// A window manager that names another window active than the one with the input focus: keys
// would go to the focus, which the user does not see as active.
TEST_F(TwoWindows, AnActiveWindowOtherThanTheFocusDisagrees) {
    ASSERT_TRUE(test::activate_window(other_id));
    ASSERT_TRUE(test::set_active_window_property(standin_id));
    const auto got = sa::platform::keyboard_focus();
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.window.pid, other_pid);
    EXPECT_FALSE(got.agrees);
    EXPECT_EQ(got.why, "фокус ввода у окна «" + other_title + "», а активным окно «" + test::title +
                           "» называет _NET_ACTIVE_WINDOW");
}

// A dialog of another process, transient for the stand-in's window.
TEST_F(TwoWindows, ATransientDialogNamesItsOwnersProcess) {
    const std::string dialog_title = "Диалог поверх";
    const pid_t dialog_pid =
        stage.desktop.spawn({SA_HINT_WINDOW, "transient", std::to_string(standin_id), dialog_title});
    const unsigned long dialog = test::wait_for_window(dialog_title);
    ASSERT_NE(dialog, 0u);
    ASSERT_TRUE(test::activate_window(dialog));
    const WindowRect r = test::outer_rect(dialog);
    const auto got = sa::platform::window_at(r.left + r.width / 2, r.top + r.height / 2);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_TRUE(got.window.any);
    EXPECT_EQ(got.window.pid, dialog_pid);
    EXPECT_EQ(got.window.owner_pid, stage.pid);
    EXPECT_EQ(got.window.title, dialog_title);
    EXPECT_EQ(got.window.rect, r);
}

// A file manager's desktop window covers the whole screen below every other window: where it
// shows, the point is on the background.
TEST_F(TwoWindows, ADesktopWindowIsTheBackground) {
    stage.desktop.spawn({SA_HINT_WINDOW, "desktop", "Рабочий стол"});
    ASSERT_NE(test::wait_for_window("Рабочий стол"), 0u);
    ASSERT_TRUE(test::activate_window(standin_id));
    // It is mapped and drawn under the others once wmctrl lists it; wait until it covers the corner.
    std::string tree;
    for (int i = 0; i < 100; ++i) {
        test::run_tool({"xwininfo", "-root", "-tree"}, &tree);
        if (tree.find("Рабочий стол") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto background = sa::platform::window_at(1200, 750);
    ASSERT_TRUE(background.ok) << background.error;
    EXPECT_FALSE(background.window.any) << background.window.title;
    const auto standin = sa::platform::window_at(150, 150);
    ASSERT_TRUE(standin.ok) << standin.error;
    EXPECT_EQ(standin.window.pid, stage.pid);
}

// No window manager: the programs' windows are the root's children themselves, without frames
// or WM_STATE, and no _NET_ACTIVE_WINDOW to agree with.
TEST(NoWindowManager, TheWindowsAreTheProgramsOwn) {
    test::XDesktop desktop({.window_manager = false});
    char tmpl[] = "/tmp/sa-hit-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const pid_t pid = desktop.spawn({SA_STANDIN, dir.string(), test::title});
    const auto geometry = test::standin_geometry(dir);
    ASSERT_EQ(geometry.count("window"), 1u);
    const test::Box w = geometry.at("window");
    const WindowRect inside{w[0], w[1], w[2], w[3]};

    ASSERT_TRUE(test::focus_pointer_root());
    const auto focus = sa::platform::keyboard_focus();
    ASSERT_TRUE(focus.ok) << focus.error;
    EXPECT_FALSE(focus.window.any);
    EXPECT_TRUE(focus.agrees);

    const auto at = sa::platform::window_at(w[0] + w[2] / 2, w[1] + w[3] / 2);
    ASSERT_TRUE(at.ok) << at.error;
    EXPECT_TRUE(at.window.any);
    EXPECT_EQ(at.window.pid, pid);
    EXPECT_EQ(at.window.title, test::title);
    EXPECT_EQ(at.window.rect, inside);
    const auto background = sa::platform::window_at(w[0] + w[2] + 10, w[1] + w[3] + 10);
    ASSERT_TRUE(background.ok) << background.error;
    EXPECT_FALSE(background.window.any);

    std::string tree;
    test::run_tool({"xwininfo", "-root", "-tree"}, &tree);
    const auto line = tree.find(test::title);
    ASSERT_NE(line, std::string::npos);
    const unsigned long id = std::stoul(tree.substr(tree.rfind("0x", line)), nullptr, 16);
    ASSERT_TRUE(test::set_input_focus(id));
    const auto focused = sa::platform::keyboard_focus();
    ASSERT_TRUE(focused.ok) << focused.error;
    EXPECT_TRUE(focused.window.any);
    EXPECT_EQ(focused.window.pid, pid);
    EXPECT_TRUE(focused.agrees) << focused.why;

    // An Xt program names its window in WM_NAME alone and announces no _NET_WM_PID.
    desktop.spawn({"xmessage", "-geometry", "+900+600", "-title", "Plain X window", "hello"});
    sa::platform::WindowAtPoint plain;
    for (int i = 0; i < 250 && !(plain = sa::platform::window_at(910, 610)).window.any; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.window.title, "Plain X window");
    EXPECT_EQ(plain.window.pid, 0);
    EXPECT_EQ(plain.window.rect.left, 900);
    EXPECT_EQ(plain.window.rect.top, 600);

    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Windows that go away while they are asked about (BadWindow on the next call) give a failed or
// a fresh answer, never the end of the process.
TEST(VanishingWindows, NeverEndTheProcess) {
    test::XDesktop desktop({.window_manager = false});
    const pid_t churn = test::churn_windows(100, 100);
    int seen = 0;
    // For a while as well as many times: a quick check may run through its count before the
    // churning child has shown its first window.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 400 || std::chrono::steady_clock::now() < until; ++i) {
        const auto at = sa::platform::window_at(150, 150);
        const auto focus = sa::platform::keyboard_focus();
        for (const auto& [ok, error, title] :
             {std::tuple{at.ok, at.error, at.window.title}, std::tuple{focus.ok, focus.error, focus.window.title}}) {
            if (!ok) {
                EXPECT_NE(error.find(": "), std::string::npos) << error;
            }
            if (title == "churn") ++seen;
        }
    }
    ::kill(churn, SIGKILL);
    ::waitpid(churn, nullptr, 0);
    EXPECT_GT(seen, 0);
}

}  // namespace
