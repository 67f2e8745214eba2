// The application: the process's connection on the bus, found through the registry.
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

Ref app;  // the application found last, and its process
int app_pid = -1;

void forget_app() {
    app = {};
    app_pid = -1;
    app_toolkit.clear();
    app_toolkit_version.clear();
    app_collection = false;
}

// The application of process `pid` in the tree, asked of the registry each time until found:
// libatspi keeps the list of applications it read first, without those that joined since.
int find_app(int pid, std::string& why) {
    if (!app.path.empty() && app_pid == pid) return SA_ATSPI_OK;
    forget_app();
    std::string call_why;
    DBusMessage* r =
        wait(send({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, ACCESSIBLE, "GetChildren"),
             "Registry GetChildren", call_why);
    if (r == nullptr) {
        why = "реестр доступности не отвечает: " + call_why;
        return SA_ATSPI_FAILED;
    }
    std::vector<Ref> apps;
    each_in_array(r, [&](DBusMessageIter* it) { apps.push_back(read_ref(it)); });
    dbus_message_unref(r);
    std::vector<DBusPendingCall*> pids;
    for (const Ref& a : apps) {
        const char* name = a.bus.c_str();
        pids.push_back(send({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID));
    }
    for (size_t i = 0; i < apps.size(); ++i) {
        if (DBusMessage* p = wait(pids[i], "GetConnectionUnixProcessID", call_why)) {
            dbus_uint32_t id = 0;
            if (dbus_message_get_args(p, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID) &&
                static_cast<int>(id) == pid && app.path.empty()) {
                app = apps[i];
                app_pid = pid;
            }
            dbus_message_unref(p);
        }
    }
    if (app.path.empty()) {
        why = "приложение процесса " + std::to_string(pid) +
              " не найдено в дереве доступности (приложений в нём: " + std::to_string(apps.size()) + ")";
        return SA_ATSPI_NO_APP;
    }
    // Which calls it takes depends on its toolkit's bridge (takes_get_all), and how it is asked
    // on its root's interfaces: all three at once.
    const char* application = "org.a11y.atspi.Application";
    // The toolkit's version is the property "Version" (libatspi's atspi_accessible_get_toolkit_version).
    const char* keys[] = {"ToolkitName", "Version"};
    DBusPendingCall* asked[] = {
        send(app, PROPERTIES, "Get", DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &keys[0], DBUS_TYPE_INVALID),
        send(app, PROPERTIES, "Get", DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &keys[1], DBUS_TYPE_INVALID)};
    DBusPendingCall* interfaces = send(app, ACCESSIBLE, "GetInterfaces");
    std::string* values[] = {&app_toolkit, &app_toolkit_version};
    for (int k = 0; k < 2; ++k) {
        if (DBusMessage* t = wait(asked[k], "Properties.Get Application", call_why)) {
            DBusMessageIter it, value;
            if (dbus_message_iter_init(t, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&it, &value);
                *values[k] = read_string(&value);
            }
            dbus_message_unref(t);
        }
    }
    if (DBusMessage* r = wait(interfaces, "GetInterfaces", call_why)) {
        each_in_array(r, [&](DBusMessageIter* it) {
            if (read_string(it) == "org.a11y.atspi.Collection") app_collection = true;
        });
        dbus_message_unref(r);
    }
    return SA_ATSPI_OK;
}

int reach(int pid, char* err, size_t err_size) {
    // The registry, the bus daemon and the application once each.
    allow(3 * CALL_MS);
    std::string why = connect();
    if (!why.empty()) {
        put(err, err_size, why);
        return SA_ATSPI_NO_BUS;
    }
    const int code = find_app(pid, why);
    drain();
    if (code != SA_ATSPI_OK) put(err, err_size, why);
    return code;
}

}  // namespace sa_atspi
