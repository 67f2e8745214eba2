#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sa::platform {

// Start at log-in for the current user, without administrator rights: on Linux an XDG
// Autostart entry ($XDG_CONFIG_HOME/autostart/status_automation.desktop), on Windows the value
// "status_automation" of the per-user Run key.
struct Autostart {
    std::string where;     // the file or the registry value, for a person
    bool present = false;  // an entry is there
    // Exactly what `write_autostart` writes for `program`: the tool may replace or remove it
    // when `program` is its own. Anything else (edited, hidden, another program's, a link) is
    // foreign and left alone.
    bool ours = false;
    bool hidden = false;  // Linux: the entry says Hidden=true, so it starts nothing
    bool link = false;    // Linux: the entry is a symbolic link, which is never written through
    std::optional<std::filesystem::path> program;  // what it starts, when that can be read
};

// What is there now. On failure: none, with the call and the system's text in `error`.
std::optional<Autostart> read_autostart(std::string& error);

// Starts `program` (an absolute path) at every log-in from now on, in place of any entry of
// that name. Refused, with the reason, for a path the entry cannot carry so that every reader
// starts it, and (Linux) for an entry that is a symbolic link: it is never written through.
bool write_autostart(const std::filesystem::path& program, std::string& error);

// Removes the entry of that name.
bool remove_autostart(std::string& error);

}  // namespace sa::platform
