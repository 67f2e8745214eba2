#include "platform/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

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
// desktop entry's readers undo. None for a path it cannot express (control characters).
std::optional<std::string> desktop_exec_for(const fs::path& program) {
    const std::string path = program.string();
    std::string quoted = "\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        // Inside the quotes ", `, $ and \ take a backslash; a value's own escape rule then doubles
        // every backslash; % starts a field code unless doubled.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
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
    if (!fs::exists(*path, ec)) return a;
    const auto text = read_file(*path, error, 1u << 20);
    if (!text) return std::nullopt;
    a.present = true;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line == marker) a.ours = true;
        if (line.rfind("Exec=", 0) == 0)
            if (auto program = program_of_desktop_exec(line.substr(5))) a.program = fs::path(*program);
    }
    return a;
}

bool write_autostart(const fs::path& program, std::string& error) {
    const auto path = entry_path(error);
    if (!path) return false;
    const auto exec = desktop_exec_for(program);
    if (!exec) {
        error = "the program's path holds control characters, which an Exec line cannot express";
        return false;
    }
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) {
        error = "mkdir " + path->parent_path().string() + ": " + ec.message();
        return false;
    }
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=status_automation\n"
        "Comment=Sets the messenger's status text for the network at log-in\n"
        "Exec=" +
        *exec + "\nTerminal=false\nNoDisplay=true\n" + marker + "\n";
    std::FILE* f = create_file(*path, error);
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) {
        error = "write " + path->string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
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
