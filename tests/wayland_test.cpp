// The Wayland probe against a real XWayland server (Debian's weston with its headless back end
// and Xwayland) and against Xvfb, and the warning a whole run gives under XWayland.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/x_desktop.hpp"

namespace {

namespace fs = std::filesystem;

const std::string warning =
    "[WARNING] X-сервер работает под Wayland (XWayland): окна программ Wayland недоступны для wmctrl, щелчков и "
    "снимка экрана. Запускайте мессенджер под X11 (например, с ключом --ozone-platform=x11) или входите в сеанс X11.";

// weston without a screen, with XWayland on an X display of its own; DISPLAY names it while
// this lives.
struct Weston {
    fs::path runtime = test::make_temp_dir("sa-weston-");
    pid_t pid = -1;
    std::string display;

    Weston() {
        fs::permissions(runtime, fs::perms::owner_all);
        const fs::path log = runtime / "weston.log";
        pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::execlp("weston", "weston", "--backend=headless-backend.so", "--xwayland", "--socket=sa-wayland",
                     "--idle-time=0", ("--log=" + log.string()).c_str(), nullptr);
            ::_exit(127);
        }
        const std::regex listening("xserver listening on display (:[0-9]+)");
        for (int i = 0; i < 500 && display.empty(); ++i) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            std::smatch m;
            const std::string s = text.str();
            if (std::regex_search(s, m, listening)) display = m[1];
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~Weston() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("DISPLAY");
        std::error_code ec;
        fs::remove_all(runtime, ec);
    }
};

TEST(Wayland, XWaylandIsRecognisedFromTheServersExtensions) {
    {
        Weston weston;
        ASSERT_FALSE(weston.display.empty()) << "weston did not start XWayland";
        EXPECT_TRUE(sa::platform::display_runs_under_wayland()) << weston.display;
    }
    test::XDesktop xvfb({.window_manager = false});
    EXPECT_FALSE(sa::platform::display_runs_under_wayland());
}

// Under XWayland the run warns once, before it tries to bring the window to the front.
TEST(Wayland, AWholeRunUnderXWaylandSaysWhyWindowsAreOutOfReach) {
    Weston weston;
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
