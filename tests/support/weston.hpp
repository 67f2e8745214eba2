// Debian's weston with its headless back end: a Wayland desktop without a screen, with or
// without XWayland. Its clients are started with the compositor's socket in their environment.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace test {

// Starts the compositor in a private runtime folder, waits for it to come up, and on destruction
// ends the clients, then the compositor, then removes the folder. The constructor does not throw
// when the wait runs out: `running()` tells whether the socket is there, and an empty `display`
// that XWayland did not report one.
struct Weston {
    std::filesystem::path runtime = make_temp_dir("sa-weston-");
    // Must equal the name in the --socket options below, since `running()` and the clients look
    // for it.
    static constexpr const char* socket = "sa-wayland";
    pid_t pid = -1;
    std::string display;  // XWayland's X display, when started with it
    std::vector<pid_t> clients;

    // With `xwayland`, DISPLAY names XWayland's display while this lives.
    explicit Weston(bool xwayland) {
        // Wayland expects its runtime directory to be accessible to its owner alone.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const std::filesystem::path log = runtime / "weston.log";
        pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            const std::string log_option = "--log=" + log.string();
            if (xwayland)
                ::execlp("weston", "weston", "--backend=headless-backend.so", "--xwayland", "--socket=sa-wayland",
                         "--idle-time=0", log_option.c_str(), nullptr);
            else
                ::execlp("weston", "weston", "--backend=headless-backend.so", "--socket=sa-wayland", "--idle-time=0",
                         log_option.c_str(), nullptr);
            ::_exit(127);
        }
        // The group captures the display name: "xserver listening on display :1" gives ":1".
        const std::regex listening("xserver listening on display (:[0-9]+)");
        // At most 500 waits of 20 ms, about 10 seconds.
        for (int i = 0; i < 500 && !ready(xwayland, log, listening); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~Weston() {
        for (const pid_t c : clients) {
            ::kill(c, SIGTERM);
            ::waitpid(c, nullptr, 0);
        }
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        // DISPLAY is removed, not put back to what it was before.
        if (!display.empty()) ::unsetenv("DISPLAY");
        std::error_code ec;
        std::filesystem::remove_all(runtime, ec);
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool running() const { return std::filesystem::exists(runtime / socket); }

    // A Wayland client of this compositor, with no X display, and these variables besides.
    pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::unsetenv("DISPLAY");
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("WAYLAND_DISPLAY", socket, 1);
            // Set last, so a caller's variable overrides the ones above.
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            // execv does not search PATH, so the first word must be a path to the executable, and
            // the list must end in a null pointer.
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        // Kept so that the destructor can end and reap the client.
        clients.push_back(child);
        return child;
    }

private:
    // Besides answering, it fills in `display`. With XWayland the socket alone is not enough: the
    // log is read from its start on each call until it names the X display.
    bool ready(bool xwayland, const std::filesystem::path& log, const std::regex& listening) {
        if (!xwayland) return running();
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        std::smatch m;
        const std::string s = text.str();
        if (std::regex_search(s, m, listening)) display = m[1];
        return !display.empty();
    }
};

}  // namespace test
