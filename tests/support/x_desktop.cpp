/*
 * Starts programs without a shell and builds a private Xvfb display out of them. The constructor
 * starts the server, learns its number through a pipe, puts that in DISPLAY and only then starts
 * the window manager, which needs it. The destructor goes the other way: children newest first,
 * then the server they are connected to.
 */
#include "support/x_desktop.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {

// The pointers lead into the strings of `argv`, which must outlive the result; execvp needs the
// null at the end.
std::vector<char*> c_args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

pid_t start(const std::vector<std::string>& argv, int keep_fd = -1, int out_fd = -1) {
    // Built before the fork, so that the child need not allocate memory between fork and exec.
    auto args = c_args(argv);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out_fd >= 0 ? out_fd : null, 1);
        ::dup2(null, 2);
        // An inherited pipe end left open here would keep its reader from seeing end of file. A
        // program that cannot be run ends with status 127.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keep_fd) ::close(fd);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    // To kill, 0 or -1 would mean a whole group of processes.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // 200 rounds of 10 ms give the program about 2 s to end by itself before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int run_tool(const std::vector<std::string>& argv, std::string* out) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = start(argv, -1, fds[1]);
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    // Reads to end of file before waiting: a child that filled the pipe would otherwise block and
    // never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XDesktop::XDesktop(const XDesktopOptions& options) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // The default options give "1280x800x24", the last part being the colour depth.
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                     "tcp",  "-noreset"};
    argv.insert(argv.end(), options.server_args.begin(), options.server_args.end());
    server = start(argv, fds[1]);
    ::close(fds[1]);
    // Xvfb writes the display number it took once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // Nothing came within 10 s, or the server exited and closed its end. The destructor does not
    // run when a constructor throws, so the server is stopped here.
    if (number.empty()) {
        stop(server);
        throw std::runtime_error("Xvfb did not start");
    }
    display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    if (options.window_manager) {
        spawn({"openbox", "--sm-disable"});
        // wmctrl answers once the window manager has announced itself.
        for (int i = 0; i < 500 && run_tool({"wmctrl", "-m"}) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

XDesktop::~XDesktop() {
    for (auto it = children.rbegin(); it != children.rend(); ++it) stop(*it);
    stop(server);
    ::unsetenv("DISPLAY");
}

pid_t XDesktop::spawn(const std::vector<std::string>& argv) {
    const pid_t pid = start(argv);
    children.push_back(pid);
    return pid;
}

}  // namespace test
