#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sa::platform {

// Start at log-in for the current user, without administrator rights: on Linux an XDG
// Autostart entry ($XDG_CONFIG_HOME/autostart/status_automation.desktop), on Windows the value
// "status_automation" of the per-user Run key.
struct Autostart {
    std::string where;                      // the file or the registry value, for a person
    bool present = false;                   // an entry is there
    bool ours = false;                      // written by `enable_autostart`, so `disable` may remove it
    std::optional<std::filesystem::path> program;  // what it starts, when that can be read
};

// What is there now. On failure: none, with the call and the system's text in `error`.
std::optional<Autostart> read_autostart(std::string& error);

// Starts `program` (an absolute path) at every log-in from now on.
bool enable_autostart(const std::filesystem::path& program, std::string& error);

// Removes the entry `enable_autostart` wrote; another one of that name is left alone (false,
// with the reason).
bool disable_autostart(std::string& error);

// The Exec value of a desktop entry that starts `program` with no arguments: quoted, with the
// escapes the Desktop Entry specification asks for. None for a path it cannot express (control
// characters).
std::optional<std::string> desktop_exec_for(const std::filesystem::path& program);

// The program an Exec value starts, read back by the same rules; none when it is not one quoted
// or plain word.
std::optional<std::string> program_of_desktop_exec(const std::string& exec);

}  // namespace sa::platform
