#include "platform/linux/x_connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace sa::platform::x11 {

namespace {

struct Kept {
    std::string name;  // the display it was opened for
    Display* display = nullptr;
    unsigned long generation = 0;
    bool closed_at_exit = false;
    // Connections whose server went away: Xlib frees its record only after a last round trip,
    // which would end the process, so the records stay (reachable, not leaked) and only the
    // socket is closed.
    std::vector<Display*> abandoned;
    // The kept connection's answers to has_extension, and the atoms intern_atoms gave it.
    std::vector<std::pair<std::string, bool>> extensions;
    std::vector<std::pair<std::string, Atom>> atoms;
};

// Never destroyed: it is closed at exit, and the records must outlive every static user.
Kept& kept = *new Kept;

// Every action syncs before it ends, so nothing is left queued: closing the socket is the whole
// goodbye, and a server that stopped answering cannot hold up the end of the process.
void close_at_exit() {
    if (kept.display == nullptr) return;
    ::close(ConnectionNumber(kept.display));
    kept.abandoned.push_back(kept.display);
    kept.display = nullptr;
}

void let_go(bool alive) {
    if (kept.display == nullptr) return;
    if (alive) {
        XCloseDisplay(kept.display);
    } else {
        ::close(ConnectionNumber(kept.display));
        kept.abandoned.push_back(kept.display);
    }
    kept.display = nullptr;
    kept.extensions.clear();
    kept.atoms.clear();
    ++kept.generation;
}

}  // namespace

bool has_extension(Display* display, const char* name) {
    int opcode = 0, event = 0, error = 0;
    if (display != kept.display) return XQueryExtension(display, name, &opcode, &event, &error) != 0;
    for (const auto& [known, has] : kept.extensions)
        if (known == name) return has;
    const bool has = XQueryExtension(display, name, &opcode, &event, &error) != 0;
    kept.extensions.emplace_back(name, has);
    return has;
}

void intern_atoms(Display* display, const char* const* names, int count, Atom* atoms) {
    const auto known = [&](const char* name) {
        for (const auto& [n, atom] : kept.atoms)
            if (n == name) return atom;
        return Atom{None};
    };
    if (display == kept.display) {
        bool all = true;
        for (int i = 0; i < count && all; ++i) all = (atoms[i] = known(names[i])) != None;
        if (all) return;
    }
    const Status interned = XInternAtoms(display, const_cast<char**>(names), count, False, atoms);
    if (display == kept.display && interned)
        for (int i = 0; i < count; ++i)
            if (known(names[i]) == None) kept.atoms.emplace_back(names[i], atoms[i]);
}

bool still_connected(Display* display) {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    if (p.revents & POLLIN) {
        char byte;
        if (::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
    }
    return true;
}

Display* kept_display() {
    const char* current = XDisplayName(nullptr);
    const std::string name = current != nullptr ? current : "";
    if (kept.display != nullptr) {
        const bool alive = still_connected(kept.display);
        if (alive && kept.name == name) return kept.display;
        let_go(alive);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    kept.name = name;
    kept.display = display;
    if (!kept.closed_at_exit) {
        std::atexit(close_at_exit);
        kept.closed_at_exit = true;
    }
    return display;
}

unsigned long kept_generation() { return kept.generation; }

}  // namespace sa::platform::x11
