#include "platform/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace sa::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* marker = "X-Status-Automation-Written=true";

std::optional<fs::path> entry_path(std::string& error) {
    // $XDG_CONFIG_HOME counts only when it is an absolute path; a relative one is ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return fs::path(config) / "autostart" / "status_automation.desktop";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        error = "neither XDG_CONFIG_HOME nor HOME names an absolute folder";
        return std::nullopt;
    }
    return fs::path(home) / ".config" / "autostart" / "status_automation.desktop";
}

// A string value's own escapes (\s \n \t \r \\), undone.
std::string unescape_string(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The Exec value that starts `program` with no arguments: one quoted word, with the escapes a
// desktop entry's readers undo. None, with the reason, for a path that cannot be written so that
// every reader starts it.
std::optional<std::string> desktop_exec_for(const fs::path& program, std::string& error) {
    const std::string path = program.string();
    if (to_valid_utf8(path) != path) {
        error = "the program's path is not UTF-8 text, which a desktop entry must be";
        return std::nullopt;
    }
    std::string quoted = "\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            error = "the program's path holds control characters, which an Exec line cannot express";
            return std::nullopt;
        }
        // GLib does not undo a doubled % inside quotes, and systemd's autostart generator neither
        // that nor a doubled backslash: no spelling of either starts the program from both.
        if (c == '%' || c == '\\') {
            error = std::string("the program's path holds ") + c +
                    ", which no Exec line gives so that both GLib (gio launch) and systemd's autostart "
                    "generator start it: move the folder to a path without % and \\";
            return std::nullopt;
        }
        // Inside the quotes ", ` and $ take a backslash; a value's own escape rule then doubles it.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        quoted += c;
    }
    return quoted + "\"";
}

// The whole entry `write_autostart` writes for `program`, or none with the reason.
std::optional<std::string> entry_text(const fs::path& program, std::string& error) {
    const auto exec = desktop_exec_for(program, error);
    if (!exec) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=status_automation\n"
           "Comment=Sets the messenger's status text for the network at log-in\n"
           "Exec=" +
           *exec + "\nTerminal=false\nNoDisplay=true\n" + marker + "\n";
}

// The program an Exec value starts, read back by the same rules; none when it is not one quoted
// or plain word.
std::optional<std::string> program_of_desktop_exec(const std::string& exec) {
    const std::string value = unescape_string(exec);
    std::string out;
    std::size_t i = 0;
    auto field_code = [&](std::size_t& at) {
        if (value[at] != '%') return false;
        if (at + 1 < value.size() && value[at + 1] == '%') {
            out += '%';
            ++at;
            return true;
        }
        return false;
    };
    if (!value.empty() && value[0] == '"') {
        for (i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                out += value[++i];
                continue;
            }
            if (!field_code(i)) out += value[i];
        }
        if (i >= value.size() || i + 1 != value.size()) return std::nullopt;
        return out;
    }
    for (i = 0; i < value.size(); ++i) {
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", value[i]) != nullptr) return std::nullopt;
        if (!field_code(i)) out += value[i];
    }
    return out.empty() ? std::nullopt : std::optional(out);
}

}  // namespace

std::optional<Autostart> read_autostart(std::string& error) {
    const auto path = entry_path(error);
    if (!path) return std::nullopt;
    Autostart a;
    a.where = path->string();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(*path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        error = "lstat " + path->string() + ": " + ec.message();
        return std::nullopt;
    }
    if (!fs::exists(status)) return a;
    a.present = true;
    // A link is never ours: the tool writes a file, and does not write through one.
    const bool link = a.link = fs::is_symlink(status);
    std::string read_error;
    const auto text = read_file(*path, read_error, 1u << 20);
    if (!text) {
        if (link) return a;
        error = read_error;
        return std::nullopt;
    }
    // Only the main group's keys count: another group's Exec or Hidden start nothing.
    std::istringstream lines(*text);
    bool main_group = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[') main_group = line == "[Desktop Entry]";
        if (!main_group) continue;
        if (line.rfind("Exec=", 0) == 0) {
            a.program.reset();
            if (auto program = program_of_desktop_exec(line.substr(5))) a.program = fs::path(*program);
        }
        if (line.rfind("Hidden=", 0) == 0) a.hidden = line == "Hidden=true";
    }
    if (a.program && !link) {
        std::string unused;
        const auto expected = entry_text(*a.program, unused);
        a.ours = expected && *expected == *text;
    }
    return a;
}

bool write_autostart(const fs::path& program, std::string& error) {
    const auto path = entry_path(error);
    if (!path) return false;
    const auto text = entry_text(program, error);
    if (!text) return false;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) {
        error = "mkdir " + path->parent_path().string() + ": " + ec.message();
        return false;
    }
    bool replaced = false;
    return replace_file(*path, *text, replaced, error);
}

bool remove_autostart(std::string& error) {
    const auto path = entry_path(error);
    if (!path) return false;
    std::error_code ec;
    if (!fs::remove(*path, ec) && ec) {
        error = "unlink " + path->string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace sa::platform
