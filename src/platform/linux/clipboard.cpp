#include "platform/clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/x_error_trap.hpp"

namespace sa::platform {

namespace {

// X11 has no clipboard store: the text lives in the process that owns the CLIPBOARD selection
// and hands it to each application that pastes. So that it outlives this program, a detached
// keeper process owns the selection and serves it until another client takes the selection or
// the display goes away.

constexpr auto confirm_timeout = std::chrono::seconds(5);

std::string system_error(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// The keeper's reports to the caller, each one write (small enough to be atomic): first its pid,
// so that a caller that gives up can end it; then '+', or '-' and the error text.
void send_pid(int fd, pid_t pid) {
    if (::write(fd, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) ::_exit(1);
}

void report(int fd, bool ok, const std::string& error) {
    const std::string message = (ok ? "+" : "-") + error;
    // A caller that gave up shows as EPIPE and ends the keeper.
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) ::_exit(1);
}

[[noreturn]] void fail(int fd, const std::string& error) {
    report(fd, false, error);
    ::_exit(1);
}

enum AtomIndex { clipboard, targets, timestamp, utf8_string, text_plain_utf8, text, incr, net_wm_pid, atom_count };

constexpr const char* atom_names[atom_count] = {
    "CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "INCR", "_NET_WM_PID"};

// One reply sent in pieces: the requestor deletes the property after reading each piece.
struct Transfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::size_t offset = 0;
};

struct Keeper {
    Display* display = nullptr;
    Window window = 0;
    Time acquired = 0;
    Atom atoms[atom_count] = {};
    const std::string* text = nullptr;
    std::size_t chunk = 0;  // the largest reply sent in one property
    std::vector<Transfer> transfers;
    // Requestors may vanish mid-transfer; their windows' errors must not end the keeper.
    x11::XErrorTrap* errors = nullptr;
};

// The display is gone: nothing left to serve. _exit, since the keeper shares the caller's
// atexit handlers and stdio buffers, which are not its own to run or flush.
int display_lost(Display*) { ::_exit(0); }

std::size_t reply_limit(Display* display) {
    long units = XExtendedMaxRequestSize(display);
    if (units == 0) units = XMaxRequestSize(display);
    // Room for the ChangeProperty request's own fields.
    const std::size_t server_limit = static_cast<std::size_t>(units) * 4 - 100;
    // One property of many megabytes would make the server and the requestor hold it all at once;
    // larger texts go in pieces.
    constexpr std::size_t piece = 64 * 1024;
    return std::min(server_limit, piece);
}

bool is_text_target(const Keeper& k, Atom target) {
    return target == k.atoms[utf8_string] || target == k.atoms[text_plain_utf8] || target == XA_STRING ||
           target == k.atoms[text];
}

// The bytes go out unchanged for every text target: UTF-8 is what the toolkits ask for first, and a
// client that asks for STRING gets the same bytes rather than a lossy Latin-1 conversion.
Atom reply_type(const Keeper& k, Atom target) {
    if (target == XA_STRING) return XA_STRING;
    if (target == k.atoms[text_plain_utf8]) return k.atoms[text_plain_utf8];
    return k.atoms[utf8_string];
}

void stop_watching(Keeper& k, Window requestor) {
    const bool still_used = std::any_of(k.transfers.begin(), k.transfers.end(),
                                        [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) XSelectInput(k.display, requestor, NoEventMask);
}

void drop_transfers(Keeper& k, Window requestor) {
    std::erase_if(k.transfers, [&](const Transfer& t) { return t.requestor == requestor; });
}

void start_transfer(Keeper& k, Window requestor, Atom property, Atom type) {
    std::erase_if(k.transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    // Watch before announcing, so that the requestor's first delete cannot come unseen.
    XSelectInput(k.display, requestor, PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(k.text->size());
    XChangeProperty(k.display, requestor, property, k.atoms[incr], 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    k.transfers.push_back({requestor, property, type, 0});
}

// The requestor deleted a property: the next piece, or the empty one that ends the transfer.
void continue_transfer(Keeper& k, Window requestor, Atom property) {
    const auto it = std::find_if(k.transfers.begin(), k.transfers.end(), [&](const Transfer& t) {
        return t.requestor == requestor && t.property == property;
    });
    if (it == k.transfers.end()) return;
    const std::size_t left = k.text->size() - it->offset;
    const std::size_t n = std::min(left, k.chunk);
    XChangeProperty(k.display, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(k.text->data() + it->offset), static_cast<int>(n));
    it->offset += n;
    if (n == 0) {
        k.transfers.erase(it);
        stop_watching(k, requestor);
    }
}

void answer(Keeper& k, const XSelectionRequestEvent& request) {
    XSelectionEvent reply = {};
    reply.type = SelectionNotify;
    reply.display = k.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete clients name no property; ICCCM has the target serve as its name.
    const Atom property = request.property != None ? request.property : request.target;
    // Requests timed before the keeper took the selection are refused by the server itself, which
    // compares its timestamps across their wrap-around.
    const bool ours = request.selection == k.atoms[clipboard] && request.owner == k.window;
    if (ours && request.target == k.atoms[targets]) {
        const Atom offered[] = {k.atoms[targets],        k.atoms[timestamp], k.atoms[utf8_string],
                                k.atoms[text_plain_utf8], XA_STRING,         k.atoms[text]};
        XChangeProperty(k.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), std::size(offered));
        reply.property = property;
    } else if (ours && request.target == k.atoms[timestamp]) {
        const long time = static_cast<long>(k.acquired);
        XChangeProperty(k.display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        reply.property = property;
    } else if (ours && is_text_target(k, request.target)) {
        const Atom type = reply_type(k, request.target);
        if (k.text->size() > k.chunk) {
            start_transfer(k, request.requestor, property, type);
        } else {
            XChangeProperty(k.display, request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(k.text->data()), static_cast<int>(k.text->size()));
        }
        reply.property = property;
    }
    XSendEvent(k.display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

[[noreturn]] void serve(Keeper& k) {
    for (;;) {
        XEvent event;
        XNextEvent(k.display, &event);
        switch (event.type) {
            case SelectionRequest: answer(k, event.xselectionrequest); break;
            case SelectionClear:
                if (event.xselectionclear.window == k.window && event.xselectionclear.selection == k.atoms[clipboard])
                    ::_exit(0);
                break;
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete)
                    continue_transfer(k, event.xproperty.window, event.xproperty.atom);
                break;
            case DestroyNotify: drop_transfers(k, event.xdestroywindow.window); break;
            default: break;
        }
        for (const XID window : k.errors->take_resources()) drop_transfers(k, window);
    }
}

[[noreturn]] void keep(int fd, const std::string& text) {
    Keeper k;
    k.text = &text;
    k.display = XOpenDisplay(nullptr);
    if (!k.display) fail(fd, std::string("XOpenDisplay: cannot open display \"") + XDisplayName(nullptr) + "\"");
    XSetIOErrorHandler(display_lost);
    x11::XErrorTrap errors;
    k.errors = &errors;
    if (!XInternAtoms(k.display, const_cast<char**>(atom_names), atom_count, False, k.atoms))
        fail(fd, "XInternAtoms: the X server did not create the clipboard's atoms");
    k.chunk = reply_limit(k.display);

    k.window = XCreateSimpleWindow(k.display, DefaultRootWindow(k.display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(k.display, k.window, PropertyChangeMask);
    XSync(k.display, False);
    if (errors.caught()) fail(fd, "XCreateSimpleWindow: the X server refused the window");

    // ICCCM asks for the time of a real event, not CurrentTime, when taking a selection: a
    // property change on the keeper's own window yields one. Its pid tells who holds the text.
    const long pid = ::getpid();
    XChangeProperty(k.display, k.window, k.atoms[net_wm_pid], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XEvent event;
    XWindowEvent(k.display, k.window, PropertyChangeMask, &event);
    k.acquired = event.xproperty.time;

    XSetSelectionOwner(k.display, k.atoms[clipboard], k.window, k.acquired);
    if (XGetSelectionOwner(k.display, k.atoms[clipboard]) != k.window)
        fail(fd, "XSetSelectionOwner: the X server did not give the CLIPBOARD selection to this program");
    report(fd, true, "");
    ::close(fd);
    serve(k);
}

void close_from(unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    rlimit limit = {};
    unsigned end = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        end = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, ~0U));
    for (unsigned fd = first; fd <= last && fd < end; ++fd) ::close(static_cast<int>(fd));
}

// Leaves the keeper nothing of the caller's: the caller's stdout, stderr and other pipes would stay
// open as long as the keeper lives, and whoever reads them would wait for an end that never comes.
// Returns the report pipe's new descriptor.
int detach(int report_fd) {
    const int fd = ::fcntl(report_fd, F_DUPFD, 3);
    if (fd < 0) fail(report_fd, system_error("fcntl"));
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) fail(fd, system_error("open /dev/null"));
    for (int standard = 0; standard <= 2; ++standard)
        if (::dup2(null, standard) < 0) fail(fd, system_error("dup2"));
    close_from(3, static_cast<unsigned>(fd) - 1);
    close_from(static_cast<unsigned>(fd) + 1, ~0U);
    // Handlers the caller installed belong to the caller, and a keeper must answer SIGTERM.
    for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir("/") != 0) fail(fd, system_error("chdir /"));
    return fd;
}

}  // namespace

bool set_clipboard_text(const std::string& text, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = system_error("pipe2");
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = system_error("fork");
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        // Two forks: the keeper is nobody's child here, so no zombie is left when it ends, and a
        // new session keeps it out of the caller's terminal and process group.
        ::close(fds[0]);
        ::setsid();
        const pid_t keeper = ::fork();
        if (keeper < 0) {
            send_pid(fds[1], 0);
            fail(fds[1], system_error("fork"));
        }
        if (keeper > 0) ::_exit(0);
        send_pid(fds[1], ::getpid());
        keep(detach(fds[1]), text);
    }
    ::close(fds[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    std::string message;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + confirm_timeout;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p = {fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            error = system_error("poll");
            break;
        }
        if (ready == 0) break;
        char buffer[512];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);

    pid_t keeper = 0;
    if (message.size() >= sizeof keeper) std::memcpy(&keeper, message.data(), sizeof keeper);
    const bool reported = message.size() > sizeof keeper;
    if (reported && message[sizeof keeper] == '+') return true;
    if (reported) {
        error = message.substr(sizeof keeper + 1);
        return false;
    }
    if (!ended) {
        // A keeper that cannot get its answer from the X server in time is given up on.
        if (keeper > 0) ::kill(keeper, SIGKILL);
        if (error.empty())
            error = "the clipboard keeper did not take the CLIPBOARD selection within " +
                    std::to_string(confirm_timeout.count()) + " s";
        return false;
    }
    error = "the clipboard keeper ended before taking the CLIPBOARD selection";
    return false;
}

}  // namespace sa::platform
