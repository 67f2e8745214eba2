/*
 * Finds the desktop entries that start a program, guesses the program's toolkit, and writes entry
 * copies carrying the environment and arguments that toolkit needs for accessibility.
 * find_launchers gathers the menu entry and matching autostart entries, and classify gives each a
 * state and a source. write_launcher and remove_launcher then act on one such copy and go by its
 * recorded state without classifying again, so the copies must still match the disk. An original
 * is saved at its kept path before being replaced; classify later takes that file as the source,
 * and remove_launcher renames it back.
 */
#include "platform/launcher.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/linux/desktop_entry.hpp"

namespace sa::platform {

namespace {

namespace fs = std::filesystem;

// 1,048,576 bytes: the limit handed to read_file for every desktop entry read here.
constexpr std::size_t ENTRY_LIMIT = 1u << 20;

// The variable's folder is returned as it stands, while below_home is joined only to HOME: with
// XDG_DATA_HOME unset and HOME=/home/u the result is /home/u/.local/share.
std::optional<fs::path> home_folder(const char* variable, const char* below_home, std::string& error) {
    // A relative XDG folder is ignored, as the base-directory rules say.
    const char* set = std::getenv(variable);
    if (set != nullptr && set[0] == '/') return fs::path(set);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        error = std::string("neither ") + variable + " nor HOME names an absolute folder";
        return std::nullopt;
    }
    return fs::path(home) / below_home;
}

// The order is kept, because find_launchers takes the first folder that has the entry. Unset and
// empty both mean the two default folders; empty and relative parts are dropped, so "/a::b:/c"
// gives /a and /c.
std::vector<fs::path> data_dirs() {
    const char* set = std::getenv("XDG_DATA_DIRS");
    std::string list = set != nullptr && set[0] != '\0' ? set : "/usr/local/share:/usr/share";
    std::vector<fs::path> dirs;
    std::istringstream in(list);
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty() && dir[0] == '/') dirs.emplace_back(dir);
    return dirs;
}

std::string basename_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only ASCII letters change, whatever the locale; the bytes of a UTF-8 name pass through
// untouched.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The process table keeps 15 bytes of a program's name.
bool program_is_process(const std::string& program, const std::string& process) {
    // A wanted name of exactly 15 bytes may have been cut, so it also matches as a prefix:
    // "google-chrome-s" finds google-chrome-stable. A shorter name must match whole.
    const std::string base = lowered(basename_of(program)), wanted = lowered(process);
    // An empty name would otherwise equal the basename of a program path that ends in a slash.
    if (wanted.empty()) return false;
    return base == wanted || (wanted.size() == 15 && base.rfind(wanted, 0) == 0);
}

// lstat does not follow links, so a symbolic link is not regular here even when it points to a
// regular file.
bool is_regular(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The reason for a failed read is dropped: searches pass over such an entry, and classify counts
// it as edited.
std::optional<std::string> read_entry(const fs::path& path) {
    std::string unused;
    return read_file(path, unused, ENTRY_LIMIT);
}

// The program an entry's Exec line starts, when it has one that can be read.
std::optional<std::string> entry_program(const fs::path& path) {
    const auto text = read_entry(path);
    if (!text) return std::nullopt;
    const auto exec = entry_value(*text, "Exec");
    return exec ? exec_program(*exec) : std::nullopt;
}

// The folder's *.desktop files in name order, so that the same folder gives the same choice.
std::vector<fs::path> entries_in(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error on the way ends the listing
    // with what was found so far. Kept files have another extension, so they are not picked up.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".desktop") found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

// For applications/foo.desktop this is applications/.foo.desktop.status_automation-kept. It lies
// in the same folder, so remove_launcher can rename it back without crossing file systems.
fs::path kept_path(const fs::path& copy) {
    // Hidden and not *.desktop: neither menus nor autostart read it.
    return copy.parent_path() / ("." + copy.filename().string() + ".status_automation-kept");
}

// The state decides the source: an original is its own source, a copy of ours uses the kept file
// when there is one, and otherwise other_source stands. When nothing is at the path, the state
// keeps its initial value and the source is other_source.
LauncherCopy classify(const std::string& what, const fs::path& path, const std::optional<fs::path>& other_source) {
    LauncherCopy c;
    c.what = what;
    c.path = path;
    c.kept = kept_path(path);
    c.source = other_source;
    struct stat st {};
    // lstat sees the link itself, so a dangling link is still reported as foreign and not as a
    // missing file.
    if (::lstat(path.c_str(), &st) != 0) return c;
    if (S_ISLNK(st.st_mode)) {
        c.state = LauncherCopy::State::foreign;
        c.link = true;
        return c;
    }
    const auto text = read_entry(path);
    // A file that cannot be read counts as edited and so becomes foreign, which write_launcher
    // refuses to overwrite.
    const EntryMark mark = text ? entry_mark(*text) : EntryMark::edited;
    if (mark == EntryMark::none) {
        c.state = LauncherCopy::State::original;
        c.source = path;
    } else if (mark == EntryMark::ours) {
        c.state = LauncherCopy::State::ours;
        if (is_regular(c.kept)) c.source = c.kept;
    } else {
        c.state = LauncherCopy::State::foreign;
    }
    return c;
}

// The listed names must match whole after lowering, while "electron" is a prefix so that versioned
// names such as electron28 match too.
bool chromium_name(const std::string& program) {
    const std::string base = lowered(basename_of(program));
    for (const char* name : {"chromium", "chromium-browser", "chrome", "google-chrome", "google-chrome-stable"})
        if (base == name) return true;
    return base.rfind("electron", 0) == 0;
}

// A program given with a slash is returned unchecked; guess_toolkit finds out through
// fs::canonical whether it exists. Empty parts of PATH are skipped, not taken as the current
// folder.
std::optional<fs::path> on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return fs::path(program);
    const char* path = std::getenv("PATH");
    std::istringstream in(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(in, dir, ':');) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// pread may deliver less than was asked, so the loop goes on from the bytes already read. End of
// file before size bytes is a failure: true means the whole buffer was filled.
bool read_at(int fd, void* to, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(to) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The libraries a 64-bit ELF program names as needed (DT_NEEDED); none when it is not one.
std::optional<std::vector<std::string>> elf_needed(const fs::path& path, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; the fstat below then turns away
    // whatever is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "open(" + path.string() + "): " + std::strerror(errno);
        return std::nullopt;
    }
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    Elf64_Ehdr eh{};
    // The header is read before its fields are tested. The entry size must equal Elf64_Phdr
    // because the table is read straight into an array of them, and the limit of 512 entries keeps
    // that array to 28,672 bytes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_at(fd, &eh, sizeof eh, 0) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 512) {
        error = path.string() + " is not a 64-bit ELF program (a script, say)";
        return std::nullopt;
    }
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (!read_at(fd, ph.data(), ph.size() * sizeof(Elf64_Phdr), eh.e_phoff)) {
        error = path.string() + ": its program headers cannot be read";
        return std::nullopt;
    }
    const auto dynamic = std::find_if(ph.begin(), ph.end(), [](const Elf64_Phdr& p) { return p.p_type == PT_DYNAMIC; });
    if (dynamic == ph.end()) return std::vector<std::string>{};  // static: it needs nothing
    // The size comes from the file, so it is bounded before memory is set aside for it.
    if (dynamic->p_filesz > (1u << 20)) {
        error = path.string() + ": its dynamic section is too large";
        return std::nullopt;
    }
    std::vector<Elf64_Dyn> dyn(dynamic->p_filesz / sizeof(Elf64_Dyn));
    if (!read_at(fd, dyn.data(), dyn.size() * sizeof(Elf64_Dyn), dynamic->p_offset)) {
        error = path.string() + ": its dynamic section cannot be read";
        return std::nullopt;
    }
    std::uint64_t strtab = 0, strsz = 0;
    std::vector<std::uint64_t> needed;
    // A DT_NEEDED value is an offset into the string table, whose address may come in a later
    // entry; the offsets are gathered first and turned into names after the loop.
    for (const Elf64_Dyn& d : dyn) {
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
        if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
        if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
    }
    // The string table is given by its address once loaded: the file offset is the segment's.
    std::optional<std::uint64_t> at;
    // For example, a table at address 0x1500 in a segment with p_vaddr 0x1000 and p_offset 0x800
    // lies at file offset 0xd00.
    for (const Elf64_Phdr& p : ph)
        if (p.p_type == PT_LOAD && strtab >= p.p_vaddr && strtab < p.p_vaddr + p.p_filesz)
            at = strtab - p.p_vaddr + p.p_offset;
    if (!at || strsz > (16u << 20)) {
        error = path.string() + ": its string table cannot be found";
        return std::nullopt;
    }
    std::string strings(strsz, '\0');
    if (!read_at(fd, strings.data(), strings.size(), *at)) {
        error = path.string() + ": its string table cannot be read";
        return std::nullopt;
    }
    std::vector<std::string> names;
    // Offsets past the table are skipped. A name without a terminator ends at the string's own
    // closing null.
    for (const std::uint64_t n : needed)
        if (n < strings.size()) names.emplace_back(strings.c_str() + n);
    return names;
}

// Tries the name first, then the resolved path, the files beside it and at last the linked
// libraries. The text returned with the toolkit tells what decided it, or why it stayed unknown.
ToolkitGuess guess_toolkit(const std::string& program) {
    if (chromium_name(program)) return {Toolkit::chromium, "the program is " + basename_of(program)};
    const auto found = on_path(program);
    if (!found) return {Toolkit::unknown, program + " is not found on PATH"};
    std::error_code ec;
    // Links are resolved first, since a link in a bin folder says nothing about the files that lie
    // beside the real program.
    const fs::path real = fs::canonical(*found, ec);
    if (ec) return {Toolkit::unknown, found->string() + ": " + ec.message()};
    if (chromium_name(real.string())) return {Toolkit::chromium, "the program is " + real.string()};
    // Electron programs carry Chromium's files beside their own program.
    for (const char* marker : {"resources/app.asar", "chrome_100_percent.pak", "v8_context_snapshot.bin"})
        if (fs::exists(real.parent_path() / marker, ec))
            return {Toolkit::chromium, "Electron's " + std::string(marker) + " lies beside " + real.string()};
    std::string error;
    const auto needed = elf_needed(real, error);
    if (!needed) return {Toolkit::unknown, error};
    const auto links = [&](const char* prefix) {
        // Matching by prefix lets "libQt5" cover names such as libQt5Core.so.5. Only libraries the
        // program itself names are seen, not those its libraries pull in.
        return std::any_of(needed->begin(), needed->end(),
                           [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    };
    // The first match wins, so a program that links both Qt and GTK 3 counts as Qt.
    if (links("libgtk-x11-2.0")) return {Toolkit::gtk2, real.string() + " links GTK 2 (libgtk-x11-2.0)"};
    if (links("libQt5") || links("libQt6")) return {Toolkit::qt, real.string() + " links Qt"};
    if (links("libgtk-4")) return {Toolkit::gtk4, real.string() + " links GTK 4"};
    if (links("libgtk-3")) return {Toolkit::gtk3, real.string() + " links GTK 3"};
    return {Toolkit::unknown, real.string() + " links none of GTK 2, 3, 4 or Qt, and is not Chromium's or Electron's"};
}

// GTK 3, GTK 4 and unknown programs fall to the default and need nothing.
LaunchNeeds needs_of(Toolkit toolkit) {
    switch (toolkit) {
        case Toolkit::chromium: return {{{"ACCESSIBILITY_ENABLED", "1", false}}, {"--force-renderer-accessibility"}};
        case Toolkit::gtk2: return {{{"GTK_MODULES", "gail:atk-bridge", true}}, {}};
        case Toolkit::qt: return {{{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", false}}, {}};
        default: return {};
    }
}

}  // namespace

// Variables come first as NAME=value, then the arguments; Qt gives the single item
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
std::vector<std::string> toolkit_needs(Toolkit toolkit) {
    const LaunchNeeds needs = needs_of(toolkit);
    std::vector<std::string> out;
    for (const EnvNeed& e : needs.env) out.push_back(e.name + "=" + e.value);
    out.insert(out.end(), needs.args.begin(), needs.args.end());
    return out;
}

// With a name, the entry is looked up by id and process plays no part; without one, the first
// entry whose program matches process supplies the id. folders[0] is the user's own folder and the
// rest are the system's, an order the code below relies on.
std::optional<Launchers> find_launchers(const std::optional<std::string>& name, const std::string& process,
                                        std::string& error) {
    const auto data_home = home_folder("XDG_DATA_HOME", ".local/share", error);
    const auto config_home = home_folder("XDG_CONFIG_HOME", ".config", error);
    if (!data_home || !config_home) return std::nullopt;
    std::vector<fs::path> folders = {*data_home / "applications"};
    for (const fs::path& dir : data_dirs()) folders.push_back(dir / "applications");
    Launchers l;
    if (name) {
        // "foo" becomes foo.desktop and foo.desktop stays. An empty name becomes ".desktop", which
        // the leading-dot test below refuses.
        l.id = name->size() > 8 && name->compare(name->size() - 8, 8, ".desktop") == 0 ? *name : *name + ".desktop";
        if (l.id.find('/') != std::string::npos || l.id[0] == '.') {
            error = "a desktop-file id names no folder: " + l.id;
            return std::nullopt;
        }
    } else {
        for (const fs::path& dir : folders) {
            for (const fs::path& entry : entries_in(dir)) {
                const auto program = entry_program(entry);
                if (program && program_is_process(*program, process)) {
                    l.id = entry.filename().string();
                    break;
                }
            }
            if (!l.id.empty()) break;
        }
        if (l.id.empty()) {
            error =
                "no desktop entry starts a program named \"" + process + "\" (looked in " + folders.front().string();
            for (std::size_t i = 1; i < folders.size(); ++i) error += ", " + folders[i].string();
            error += ")";
            return std::nullopt;
        }
    }
    // The system's entry: the first of that id below the user's folder.
    std::optional<fs::path> system;
    // Starts at 1 because the user's own file is the copy's path, which classify examines itself.
    for (std::size_t i = 1; i < folders.size() && !system; ++i)
        if (is_regular(folders[i] / l.id)) system = folders[i] / l.id;
    l.system = system;
    LauncherCopy menu = classify("menu entry", folders.front() / l.id, system);
    if (menu.state == LauncherCopy::State::none && !system) {
        error = "no desktop entry " + l.id + " in " + folders.front().string();
        for (std::size_t i = 1; i < folders.size(); ++i) error += ", " + folders[i].string();
        return std::nullopt;
    }
    // Without a source, the file at the path is read instead, as for a copy of ours whose kept
    // file and system entry are both gone.
    const fs::path program_from = menu.source ? *menu.source : menu.path;
    l.program = entry_program(program_from).value_or("");
    if (l.program.empty()) {
        error = program_from.string() + " has no Exec line that starts a program";
        return std::nullopt;
    }
    l.toolkit = guess_toolkit(l.program);
    l.copies.push_back(menu);
    // The messenger's own autostart entry, by its id or by the program it starts.
    for (const fs::path& entry : entries_in(*config_home / "autostart")) {
        if (entry.filename() == "status_automation.desktop") continue;
        const auto program = entry_program(entry);
        // Basenames are compared, so /opt/foo/foo and foo count as the same program. The process
        // name is consulted only when no entry name was given.
        const bool same = entry.filename() == l.id || (program && (basename_of(*program) == basename_of(l.program) ||
                                                                   (!name && program_is_process(*program, process))));
        // Autostart copies get no fallback source: one of ours without its kept file has none, and
        // write_launcher leaves it as it is.
        if (same) l.copies.push_back(classify("autostart entry", entry, std::nullopt));
    }
    return l;
}

// A true result with written still false means that nothing had to change; written is set only
// after the entry at copy.path has been replaced.
bool write_launcher(const Launchers& launchers, const LauncherCopy& copy, bool& written, std::string& error) {
    written = false;
    if (copy.state == LauncherCopy::State::foreign) {
        error = copy.path.string() + (copy.link ? " is a symbolic link, and is not written through"
                                                : " was changed since this tool wrote it, and is left alone");
        return false;
    }
    if (!copy.source) {
        // Ours, and what it was made from is gone: it is left as written.
        return copy.state == LauncherCopy::State::ours;
    }
    std::string read_error;
    const auto text = read_file(*copy.source, read_error, ENTRY_LIMIT);
    if (!text) {
        error = read_error;
        return false;
    }
    if (entry_value(*text, "DBusActivatable") == "true") {
        error = copy.source->string() +
                " is started through D-Bus (DBusActivatable=true), which never reads its Exec line: nothing the "
                "line is given would reach the program";
        return false;
    }
    const auto with = entry_with_needs(*text, needs_of(launchers.toolkit.toolkit), error);
    if (!with) {
        error = copy.source->string() + ": " + error;
        return false;
    }
    // An original that already has what the toolkit needs stays unmarked, and no kept file is
    // made.
    if (copy.state == LauncherCopy::State::original && *with == *text) return true;
    const std::string marked = marked_entry(*with);
    // The same bytes are not written twice. If the copy cannot be read, the comparison fails and
    // it is written anew.
    if (copy.state == LauncherCopy::State::ours && read_file(copy.path, read_error, ENTRY_LIMIT) == marked) return true;
    std::error_code ec;
    fs::create_directories(copy.path.parent_path(), ec);
    if (ec) {
        error = "mkdir " + copy.path.parent_path().string() + ": " + ec.message();
        return false;
    }
    bool replaced = false;
    // Saving comes before replacing: if the save fails, the function returns with the user's entry
    // not yet touched.
    if (copy.state == LauncherCopy::State::original) {
        // The user's own entry is kept first: `off` puts it back as it was.
        if (!replace_file(copy.kept, *text, replaced, error)) return false;
    } else if (copy.state == LauncherCopy::State::none && is_regular(copy.kept) && ::unlink(copy.kept.c_str()) != 0) {
        // Left from a copy someone removed by hand: not to be put back over a later one.
        error = "unlink(" + copy.kept.string() + "): " + std::strerror(errno);
        return false;
    }
    if (!replace_file(copy.path, marked, replaced, error)) return false;
    written = true;
    return true;
}

// Only a copy recorded as ours is removed. With a kept file the user's entry returns; without one
// the copy is just deleted.
bool remove_launcher(const LauncherCopy& copy, std::string& error) {
    if (copy.state != LauncherCopy::State::ours) {
        error = copy.path.string() + " is not a copy this tool wrote";
        return false;
    }
    if (is_regular(copy.kept)) {
        // rename replaces the copy in one step, so there is no moment without an entry at the
        // path.
        if (::rename(copy.kept.c_str(), copy.path.c_str()) != 0) {
            error = "rename(" + copy.kept.string() + ", " + copy.path.string() + "): " + std::strerror(errno);
            return false;
        }
        return true;
    }
    if (::unlink(copy.path.c_str()) != 0) {
        error = "unlink(" + copy.path.string() + "): " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sa::platform
