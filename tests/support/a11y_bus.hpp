// The accessibility bus of the test's own D-Bus session (tests/a11y_session.sh), published on
// the display as a desktop session's bus launcher does: toolkits look for it there.
#pragma once

#include <array>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "support/x_desktop.hpp"

namespace test {

inline void publish_accessibility_bus() {
    std::string reply;
    run_tool({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
              "org.a11y.Bus.GetAddress"},
             &reply);
    const auto from = reply.find('\''), to = reply.rfind('\'');
    if (from == std::string::npos || from == to) throw std::runtime_error("no accessibility bus: " + reply);
    if (run_tool({"xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS",
                  reply.substr(from + 1, to - from - 1)}) != 0)
        throw std::runtime_error("xprop could not set AT_SPI_BUS");
}

#ifdef SA_GTK4_STANDIN
// The GTK 4 stand-in under a process name of its own (Python's, linked under that name); its
// files go to `dir`.
inline pid_t start_gtk4(XDesktop& d, const std::filesystem::path& dir, const std::string& process,
                        const std::string& window_title) {
    std::filesystem::create_symlink("/usr/bin/python3", dir / process);
    return d.spawn({(dir / process).string(), SA_GTK4_STANDIN, dir.string(), window_title});
}
#endif

// The corner of the X window of that title on the screen, as xwininfo reports it.
inline std::array<int, 2> x_window_corner(const std::string& window_title) {
    std::string info;
    run_tool({"xwininfo", "-name", window_title}, &info);
    std::array<int, 2> corner{-1, -1};
    for (const auto& [key, at] : {std::pair{"Absolute upper-left X:", 0}, {"Absolute upper-left Y:", 1}})
        if (const auto p = info.find(key); p != std::string::npos)
            corner[at] = std::stoi(info.substr(p + std::strlen(key)));
    return corner;
}

#ifdef SA_STANDIN_PAGE
// Debian's Chromium showing the stand-in page as an application window; `force` exposes the
// page's controls to the tree.
inline pid_t start_chromium(XDesktop& d, const std::filesystem::path& dir, bool force) {
    std::vector<std::string> argv = {"/usr/lib/chromium/chromium",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-gpu",
                                     "--user-data-dir=" + (dir / "profile").string(),
                                     "--app=file://" SA_STANDIN_PAGE};
    if (force) argv.insert(argv.begin() + 1, "--force-renderer-accessibility");
    if (::getuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    // Chromium joins the tree only where the desktop's accessibility is on, or with this in its
    // environment; the test may not turn the desktop's on.
    ::setenv("ACCESSIBILITY_ENABLED", "1", 1);
    const pid_t pid = d.spawn(argv);
    ::unsetenv("ACCESSIBILITY_ENABLED");
    return pid;
}
#endif

}  // namespace test
