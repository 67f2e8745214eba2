// The window back end on a real desktop (Xvfb, openbox, the real wmctrl, GTK windows): the
// rectangle read from the X server is the one `wmctrl -l -G` lists, and the window brought to
// the front is the one measured afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/window.hpp"
#include "desktop/wmctrl/wmctrl.hpp"
#include "platform/hit_test.hpp"
#include "support/standin_stage.hpp"
#include "support/x_desktop.hpp"
#include "support/x_windows.hpp"

#ifndef SA_HINT_WINDOW
#error "SA_HINT_WINDOW names the helper that opens dialogs and desktop windows"
#endif

namespace {

using sa::WindowRect;

std::string show(const std::optional<WindowRect>& r) {
    if (!r) return "none";
    return std::to_string(r->width) + "x" + std::to_string(r->height) + "+" + std::to_string(r->left) + "+" +
           std::to_string(r->top);
}

std::string hex(unsigned long window) {
    std::ostringstream s;
    s << "0x" << std::hex << window;
    return s.str();
}

// What the real wmctrl lists for the window.
std::optional<WindowRect> wmctrl_rect(unsigned long window) {
    std::string listing;
    test::run_tool({"wmctrl", "-l", "-G"}, &listing);
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string id, desktop;
        WindowRect r;
        if (f >> id >> desktop >> r.left >> r.top >> r.width >> r.height && std::stoul(id, nullptr, 16) == window)
            return r;
    }
    return std::nullopt;
}

TEST(WindowGeometry, ReadFromTheServerIsWhatWmctrlLists) {
    test::XDesktop desktop({.width = 1280, .height = 800});
    char tmpl[] = "/tmp/sa-geometry-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    struct Row {
        const char* title;
        std::vector<std::string> argv;               // opens it
        std::optional<std::pair<int, int>> move_to;  // its frame's corner, through the window manager
    };
    const std::vector<Row> rows = {
        {"Placed by openbox", {SA_STANDIN, dir + "/a", "Placed by openbox"}, std::nullopt},
        {"Larger, moved", {SA_STANDIN, "--size", "700x500", dir + "/b", "Larger, moved"}, std::pair{100, 150}},
        {"Partly off the screen", {SA_STANDIN, dir + "/c", "Partly off the screen"}, std::pair{-60, -40}},
        // No frame: the client lies at 0,0 of the root itself.
        {"A desktop window", {SA_HINT_WINDOW, "desktop", "A desktop window"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        desktop.spawn(row.argv);
        const unsigned long window = test::wait_for_window(row.title);
        ASSERT_NE(window, 0u);
        if (row.move_to) {
            ASSERT_TRUE(test::move_window(window, row.move_to->first, row.move_to->second));
        }
        // The listing's numbers settle once the window manager has placed the window.
        std::optional<WindowRect> listed;
        for (int i = 0; i < 50; ++i) {
            listed = wmctrl_rect(window);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (listed && wmctrl_rect(window) == listed) break;
        }
        ASSERT_TRUE(listed);
        EXPECT_EQ(show(sa::_found_window_rect_linux(hex(window))), show(listed));
    }
    EXPECT_EQ(sa::_found_window_rect_linux("0x7fffffff"), std::nullopt);  // no such window
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Brought to the front by its id from the one listing, the process's own window (not another
// program's with a like title, listed first); measured later from the server, where it is then.
TEST(WindowGeometry, TheWindowBroughtToTheFrontIsTheOneMeasuredWhereItMovedTo) {
    std::optional<test::OtherWindow> other;
    test::Stage stage({}, [&](test::Stage& s) { other = s.open_other_window(test::title + " — notes", ""); });
    const unsigned long own = test::wait_for_window(test::title);
    const unsigned long notes = test::wait_for_window(test::title + " — notes");
    ASSERT_NE(own, 0u);
    ASSERT_NE(notes, 0u);
    ASSERT_TRUE(test::activate_window(notes));

    const auto front = sa::bring_window_to_front("TeamChat", stage.pid);
    ASSERT_TRUE(front);
    EXPECT_EQ(std::stoul(front->id, nullptr, 16), own) << front->id;
    const sa::platform::KeyboardFocus focus = sa::platform::keyboard_focus();
    ASSERT_TRUE(focus.ok) << focus.error;
    EXPECT_EQ(focus.window.pid, stage.pid);
    EXPECT_TRUE(focus.agrees) << focus.why;

    ASSERT_TRUE(test::move_window(own, 200, 120));
    const auto moved = wmctrl_rect(own);
    ASSERT_TRUE(moved);
    EXPECT_EQ(show(sa::front_window_rect(*front, "TeamChat", stage.pid)), show(moved));
}

}  // namespace
