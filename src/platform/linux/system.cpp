#include "platform/system.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/linux/display_wait.hpp"
#include "platform/linux/x_connection.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace sa::platform {

std::string_view system_word() { return "linux"; }
std::string_view line_end() { return "\n"; }
void prepare_process() {
    // Started without a standard stream, the first file opened would take its number, and what
    // is printed would land in it: the log, say. Each missing one is held by /dev/null instead.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) ::close(null);  // a lower one was missing and took it
        if (null < 0) break;
    }
    // A reader that went away is a failed write, not the end of the program.
    ::signal(SIGPIPE, SIG_IGN);
    // Started with SIGCHLD ignored, no command's exit status could be collected.
    ::signal(SIGCHLD, SIG_DFL);
}

namespace {

void (*report_lost)(const DesktopLoss&) = nullptr;
int lost_status = 1;

// Xlib ends the process itself (exit(1), a word on stderr) when this returns: the run's own
// report and status come first, and _exit, since no X call can be made any more.
int display_lost(Display* display) {
    x11::end_for_lost_desktop(DesktopLoss::Kind::connection_lost,
                              display != nullptr ? DisplayString(display) : nullptr);
}

}  // namespace

void x11::end_for_lost_desktop(DesktopLoss::Kind kind, const char* display) {
    if (report_lost != nullptr) report_lost({kind, display != nullptr ? display : ""});
    ::_exit(lost_status);
}

void release_idle_memory() {
    // Mapped from the files and never written, such pages are read back from the page cache, where
    // dropping a written one (a debugger's breakpoint) would lose what was written.
    std::FILE* f = std::fopen("/proc/self/smaps", "re");
    if (f == nullptr) return;
    std::vector<std::pair<unsigned long, unsigned long>> unwritten;
    std::pair<unsigned long, unsigned long> code{0, 0};
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long from = 0, to = 0, inode = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s %*x %*s %lu", &from, &to, perms, &inode) == 4) {
            code = std::strcmp(perms, "r-xp") == 0 && inode != 0 ? std::pair{from, to} : std::pair{0ul, 0ul};
            continue;
        }
        unsigned long written = 0;
        if (code.second != 0 && std::sscanf(line, "Anonymous: %lu", &written) == 1) {
            if (written == 0) unwritten.push_back(code);
            code = {0, 0};
        }
    }
    std::fclose(f);
    for (const auto& [from, to] : unwritten) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void end_process(int status) {
    // Nothing is left queued for the X server (every action syncs), the lock is the kernel's to
    // release, and the clipboard is served by a process of its own.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    ::_exit(status);
}

void on_desktop_lost(void (*report)(const DesktopLoss& loss), int exit_status) {
    report_lost = report;
    lost_status = exit_status;
    XSetIOErrorHandler(display_lost);
}

DesktopReach reach_desktop() {
    DesktopReach reach;
    const char* name = XDisplayName(nullptr);
    reach.display = name != nullptr ? name : "";
    if (reach.display.empty()) {
        reach.reachable = false;
        return reach;
    }
    // The run's connection, opened here and kept for the actions that follow.
    const x11::Connection connection;
    if (connection.display == nullptr) {
        reach.reachable = false;
        reach.error = "XOpenDisplay";
    }
    return reach;
}

namespace {

// Xwayland before 23.1 has no XWAYLAND extension, but names every output it shows
// "XWAYLAND<n>".
bool outputs_named_by_xwayland(Display* display) {
    int event = 0, error = 0;
    if (!XRRQueryExtension(display, &event, &error)) return false;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (resources == nullptr) return false;
    bool named = false;
    for (int i = 0; i < resources->noutput && !named; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (output == nullptr) continue;
        named = output->name != nullptr && std::string_view(output->name).rfind("XWAYLAND", 0) == 0;
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return named;
}

}  // namespace

bool display_runs_under_wayland() {
    // What the server says of itself: the environment (WAYLAND_DISPLAY, XDG_SESSION_TYPE) may
    // say anything in a session started by hand.
    const x11::Connection connection;
    Display* display = connection.display;
    if (display == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display, "XWAYLAND", &opcode, &event, &error) != 0 || outputs_named_by_xwayland(display);
}

bool session_is_wayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland != nullptr && *wayland != '\0') || (type != nullptr && std::string_view(type) == "wayland");
}

void set_environment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace sa::platform
