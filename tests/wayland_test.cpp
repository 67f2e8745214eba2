// The Wayland probe against a real XWayland server (Debian's weston with its headless back end
// and Xwayland) and against Xvfb, and the warning a whole run gives under XWayland.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/program_folder.hpp"
#include "support/weston.hpp"
#include "support/x_desktop.hpp"

namespace {

const std::string warning =
    "[WARNING] X-сервер работает под Wayland (XWayland): окна программ Wayland недоступны для wmctrl, щелчков и "
    "снимка экрана. Запускайте мессенджер под X11 (например, с ключом --ozone-platform=x11) или входите в сеанс X11.";

using Weston = test::Weston;

TEST(Wayland, XWaylandIsRecognisedFromTheServersExtensions) {
    {
        Weston weston(true);
        ASSERT_FALSE(weston.display.empty()) << "weston did not start XWayland";
        EXPECT_TRUE(sa::platform::display_runs_under_wayland()) << weston.display;
    }
    test::XDesktop xvfb({.window_manager = false});
    EXPECT_FALSE(sa::platform::display_runs_under_wayland());
}

// Under XWayland the run warns once, before it tries to bring the window to the front.
TEST(Wayland, AWholeRunUnderXWaylandSaysWhyWindowsAreOutOfReach) {
    Weston weston(true);
    ASSERT_FALSE(weston.display.empty()) << "weston did not start XWayland";
    test::ProgramFolder folder;
    folder.write("config.json", R"({"_app": {"proc_name_linux": "weston", "window_title_linux": "Нет такого окна"},
        "default": {"pause": 0, "icon_position": [1, 1], "status_position": [1, 1], "save_button_position": [1, 1]}})");
    const auto r = folder.run({.own_network = false});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines;
    for (const auto& l : r.log) lines.push_back(test::strip_time(l));
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[4], warning);
    EXPECT_EQ(lines[5], "[ERROR] Не удалось активировать окно: Нет такого окна");
}

}  // namespace
