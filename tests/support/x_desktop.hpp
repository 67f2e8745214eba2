#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace test {

struct XDesktopOptions {
    int width = 1280;
    int height = 800;
    bool window_manager = true;                 // openbox, so that wmctrl works
    std::vector<std::string> server_args = {};  // appended to Xvfb's command line
};

// A throwaway X display (Xvfb) with an optional window manager, for one test. Sets DISPLAY in
// this process while it lives, so that the children a test starts use it.
struct XDesktop {
    explicit XDesktop(const XDesktopOptions& options = {});
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // Starts a program on this display; it is killed when the desktop ends.
    pid_t spawn(const std::vector<std::string>& argv);

    std::string display;  // ":N"
    pid_t server = -1;
    std::vector<pid_t> children;
};

// Runs a command to its end (stdout captured); its exit status, or -1.
int run_tool(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace test
