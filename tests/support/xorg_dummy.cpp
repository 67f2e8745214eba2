/*
 * Starts a private Xorg process for a test, shapes its screen with xrandr and takes both away
 * again. The constructor checks the prerequisites, writes a configuration into a temporary folder,
 * forks the server and waits for the display number on a pipe. DISPLAY has to be set before the
 * first xrandr call, since those tools find the server through it. A step that fails leaves its
 * reason in `why_not` and returns early, so the destructor copes with a server, display or folder
 * that was never set.
 */
#include "support/xorg_dummy.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/x_desktop.hpp"

namespace test {

namespace fs = std::filesystem;

namespace {

// No input devices of its own (the tests move the pointer through XTEST) and no VT switching:
// the machine's console is not the test's.
constexpr const char* config = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2160
  EndSubSection
EndSection
)";

// Asks with SIGTERM, polls for about 5 s (500 rounds of 10 ms), then kills. Either way the child
// is reaped before this returns.
void stop(pid_t pid) {
    // kill() with 0 or -1 would signal a whole group of processes, and `server` is still -1 after
    // an early return.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

XorgDummy::XorgDummy(const std::vector<sa::WindowRect>& monitors) {
    if (::geteuid() != 0) {
        why_not = "Xorg with a configuration file of the test's own runs only as root here";
        return;
    }
    if (::access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0 || ::access("/usr/bin/Xorg", X_OK) != 0) {
        why_not = "Xorg or its dummy driver (xserver-xorg-video-dummy) is not installed";
        return;
    }
    char tmpl[] = "/tmp/sa-xorg-XXXXXX";
    folder = ::mkdtemp(tmpl);
    std::ofstream(folder + "/xorg.conf") << config;
    int fds[2];
    if (::pipe(fds) != 0) {
        why_not = "pipe failed";
        return;
    }
    server = ::fork();
    if (server == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Only the pipe's write end may survive into the server, which reports its display number
        // there.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != fds[1]) ::close(fd);
        const std::string displayfd = std::to_string(fds[1]);
        const std::string conf = folder + "/xorg.conf", log = folder + "/xorg.log";
        ::execl("/usr/bin/Xorg", "Xorg", "-config", conf.c_str(), "-logfile", log.c_str(), "-displayfd",
                displayfd.c_str(), "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts", nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Xorg picks a free display and writes its number and a newline. The 20 s limit applies to
    // each wait for a byte. If the server exits first, read() returns 0, because the parent has
    // closed its own write end.
    while (::poll(&p, 1, 20000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        stop(server);
        // Already reaped, so the destructor must not signal this pid again.
        server = -1;
        why_not = "Xorg did not start on the dummy driver:";
        std::ifstream log(folder + "/xorg.log");
        for (std::string line; std::getline(log, line);)
            if (line.rfind("(EE)", 0) == 0) why_not += " " + line;
        return;
    }
    display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);

    // One mode per monitor, each on an output of its own (DUMMY0, DUMMY1, ...), and the screen
    // just large enough for them all.
    int width = 0, height = 0;
    std::vector<std::string> layout = {"xrandr"};
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const sa::WindowRect& m = monitors[i];
        width = std::max(width, m.left + m.width);
        height = std::max(height, m.top + m.height);
        const std::string mode = "sa" + std::to_string(m.width) + "x" + std::to_string(m.height);
        const std::string output = "DUMMY" + std::to_string(i);
        const int htotal = m.width + 100, vtotal = m.height + 20;
        // xrandr takes the pixel clock in MHz, here for 60 Hz: 1920x1080 gives 2020 * 1100 * 60 /
        // 1e6 = 133.32.
        const std::string clock = std::to_string(htotal * vtotal * 60 / 1e6);
        // Monitors of equal size share a mode name, so a repeated --newmode may fail; --addmode
        // decides whether the mode is usable.
        run_tool({"xrandr", "--newmode", mode, clock, std::to_string(m.width), std::to_string(m.width + 30),
                  std::to_string(m.width + 60), std::to_string(htotal), std::to_string(m.height),
                  std::to_string(m.height + 3), std::to_string(m.height + 6), std::to_string(vtotal)});
        if (run_tool({"xrandr", "--addmode", output, mode}) != 0) {
            why_not = "xrandr --addmode " + output + " " + mode + " failed";
            return;
        }
        layout.insert(layout.end(), {"--output", output, "--mode", mode, "--pos",
                                     std::to_string(m.left) + "x" + std::to_string(m.top)});
    }
    // Goes in right after the program's name, as the size is known only after the loop: 1920x1080
    // at 0,0 beside 1280x1024 at 1920,0 needs 3200x1080.
    layout.insert(layout.begin() + 1, {"--fb", std::to_string(width) + "x" + std::to_string(height)});
    // Outputs beyond the monitors stay off: the first one is on from the start.
    if (run_tool(layout) != 0) why_not = "xrandr could not set the dummy outputs' layout";
}

// The server is gone before its folder is removed, and the error_code overload keeps a failed
// removal from throwing here.
XorgDummy::~XorgDummy() {
    stop(server);
    if (!display.empty()) ::unsetenv("DISPLAY");
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
}

}  // namespace test
