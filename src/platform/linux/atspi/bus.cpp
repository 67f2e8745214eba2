// The accessibility bus, found and checked before libatspi is let near it, and its connection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

void put(char* to, size_t size, const std::string& text) {
    if (size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

std::string dbus_why(const DBusError& e) {
    return std::string(e.message ? e.message : (e.name ? e.name : "неизвестная ошибка"));
}

// The bus, checked with time limits: libatspi waits 25 s for an address and, finding no bus,
// ends the process (g_error in atspi_get_desktop).

namespace {

DBusMessage* bus_call(DBusConnection* c, const char* dest, const char* path, const char* iface, const char* member,
                      std::string& why) {
    DBusMessage* m = dbus_message_new_method_call(dest, path, iface, member);
    DBusError e;
    dbus_error_init(&e);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, BUS_MS, &e);
    dbus_message_unref(m);
    if (r == nullptr) {
        why = std::string(iface) + "." + member + ": " + dbus_why(e);
        dbus_error_free(&e);
    }
    return r;
}

// A private connection that has said Hello: dbus_bus_register would wait 25 s for a bus that
// accepts the connection and never answers.
DBusConnection* open_bus(const std::string& address, std::string& why) {
    DBusError e;
    dbus_error_init(&e);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &e);
    if (c == nullptr) {
        why = "dbus_connection_open_private: " + dbus_why(e);
        dbus_error_free(&e);
        return nullptr;
    }
    DBusMessage* r = bus_call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", why);
    if (r == nullptr) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return nullptr;
    }
    dbus_message_unref(r);
    return c;
}

// The address a GTK or Qt program on this X display uses first, as libatspi reads it.
std::string x_root_address() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return {};
    std::string address;
    const Atom atom = XInternAtom(d, "AT_SPI_BUS", True);
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 4096, False, XA_STRING, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            if (type == XA_STRING && format == 8) address.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
    }
    XCloseDisplay(d);
    return address;
}

// The session bus as libdbus finds it, without its autolaunch, which may start a bus of its own.
std::string session_address(std::string& why) {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') return a;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0') {
        const std::string path = std::string(run) + "/bus";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
    }
    why = "сеансовой шины D-Bus нет (DBUS_SESSION_BUS_ADDRESS не задан, нет $XDG_RUNTIME_DIR/bus)";
    return {};
}

std::string session_a11y_address(std::string& why) {
    const std::string session = session_address(why);
    if (session.empty()) return {};
    std::string open_why;
    DBusConnection* c = open_bus(session, open_why);
    if (c == nullptr) {
        why = "сеансовая шина D-Bus (" + session + "): " + open_why;
        return {};
    }
    std::string address;
    if (DBusMessage* r = bus_call(c, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", why)) {
        const char* a = nullptr;
        if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
            dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &a, DBUS_TYPE_INVALID) && a != nullptr)
            address = a;
        else why = "org.a11y.Bus.GetAddress: ответ без адреса";
        dbus_message_unref(r);
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return address;
}

// The accessibility bus, in libatspi's order (AT_SPI_BUS_ADDRESS, the X root window's AT_SPI_BUS,
// the session bus's org.a11y.Bus), each tried with a time limit. Empty, or why none answers.
std::string check_bus() {
    std::vector<std::pair<std::string, std::string>> tried;  // where, why not
    auto try_address = [&](const std::string& where, const std::string& address) {
        std::string why;
        if (DBusConnection* c = open_bus(address, why)) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
            // libatspi looks the address up again, without time limits: it gets the one that
            // answered.
            ::setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
            return true;
        }
        tried.emplace_back(where + " " + address, why);
        return false;
    };
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a != nullptr && *a != '\0') {
        if (try_address("AT_SPI_BUS_ADDRESS", a)) return {};
    }
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0' && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        const std::string a = x_root_address();
        if (!a.empty() && try_address("AT_SPI_BUS корневого окна X", a)) return {};
    }
    std::string why;
    const std::string a = session_a11y_address(why);
    if (!a.empty() && try_address("org.a11y.Bus.GetAddress", a)) return {};
    if (a.empty()) tried.emplace_back("", why);
    std::string text = "шина доступности не отвечает: ";
    for (size_t i = 0; i < tried.size(); ++i) {
        if (i > 0) text += "; ";
        text += tried[i].first.empty() ? tried[i].second : tried[i].first + ": " + tried[i].second;
    }
    return text;
}

}  // namespace

bool initialised = false;

std::string connect() {
    if (initialised) return {};
    if (std::string why = check_bus(); !why.empty()) return why;
    atspi_init();
    atspi_set_timeout(CALL_MS, 2 * CALL_MS);
    initialised = true;
    return {};
}

DBusConnection* bus() { return atspi_get_a11y_bus(); }

// Messages the connection received for libatspi (its cache's signals) are dropped, not left to
// pile up: the module runs no main loop and reads the tree by its own calls. They are never
// dispatched: libatspi answers some (GTK 4's, when its window moves) with a blocking call of its
// own from inside the dispatch, which waits for the dispatch it is in, for ever.
void drain() {
    DBusConnection* c = bus();
    if (c == nullptr) return;
    dbus_connection_read_write(c, 0);
    while (DBusMessage* m = dbus_connection_pop_message(c)) dbus_message_unref(m);
}

}  // namespace sa_atspi
