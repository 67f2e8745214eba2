// The GTK stand-in messenger on a throwaway X desktop of its own, for the tests that drive it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/capture.hpp"
#include "support/x_desktop.hpp"

#ifndef SA_STANDIN
#error "SA_STANDIN names the stand-in messenger"
#endif

namespace test {

namespace fs = std::filesystem;

inline const std::string title = "TeamChat — Главное окно";

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Box = std::array<int, 4>;  // x, y, width, height

// A stand-in's controls and window, as it reports them in <dir>/geometry once drawn.
inline std::map<std::string, Box> standin_geometry(const fs::path& dir) {
    for (int i = 0; i < 500 && read_file(dir / "geometry").find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::map<std::string, Box> inside;
    std::istringstream in(read_file(dir / "geometry"));
    for (std::string name; in >> name && name != "ready";) {
        Box b{};
        in >> b[0] >> b[1] >> b[2] >> b[3];
        inside[name] = b;
    }
    return inside;
}

// Another program's window (a stand-in of its own, under its own process name), in `dir`.
struct OtherWindow {
    fs::path dir;
    std::map<std::string, Box> inside;
    // The field's text, as its save button hands it over when the test clicks it.
    std::string saved() const { return read_file(dir / "saved"); }
};

// The user's own notes window (the stand-in binary in its --notes mode, another program to the
// run), under the windows opened after it: what a click or a key that misses the messenger hits.
struct Notes {
    fs::path dir;
    pid_t pid = -1;
    std::string text() const { return read_file(dir / "text"); }
    std::string input() const { return read_file(dir / "input"); }
};

// How the stand-in itself is started.
struct StandinOptions {
    // In the accessibility tree (on a bus the test provides); else hidden from it (NO_AT_BRIDGE).
    bool accessible = false;
    std::vector<std::string> args = {};  // before its folder and title: --dark, --size WxH, ...
};

// The stand-in on a desktop of its own, placed and drawn. `before` opens windows that come
// before the stand-in's in the desktop's order (another program's, say).
struct Stage {
    explicit Stage(const test::XDesktopOptions& options = {}, const std::function<void(Stage&)>& before = nullptr,
                   const StandinOptions& standin = {})
        : desktop(options) {
        char tmpl[] = "/tmp/sa-standin-XXXXXX";
        dir = ::mkdtemp(tmpl);
        if (standin.accessible) ::unsetenv("NO_AT_BRIDGE");
        else ::setenv("NO_AT_BRIDGE", "1", 1);
        if (before) before(*this);
        // A name of its own, so that a run never finds another test's stand-in.
        process_name = "chat-" + dir.filename().string().substr(std::string("sa-standin-").size());
        fs::create_symlink(SA_STANDIN, dir / process_name);
        std::vector<std::string> argv = {(dir / process_name).string()};
        argv.insert(argv.end(), standin.args.begin(), standin.args.end());
        argv.insert(argv.end(), {dir.string(), title});
        pid = desktop.spawn(argv);
        inside = standin_geometry(dir);
        // GTK reports its geometry in units of its scale (GDK_SCALE): screen pixels here.
        if (const char* scale = std::getenv("GDK_SCALE"); scale != nullptr && std::atoi(scale) > 1)
            for (auto& [name, box] : inside)
                for (int& v : box) v *= std::atoi(scale);
        // The window's place as wmctrl reports it, which is what the program uses.
        std::string listing;
        test::run_tool({"wmctrl", "-l", "-G"}, &listing);
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(title) == std::string::npos) continue;
            std::istringstream f(line);
            std::string id, desk;
            f >> id >> desk >> window[0] >> window[1] >> window[2] >> window[3];
        }
        if (!inside.count("window") || !inside.count("save") || window[2] == 0)
            throw std::runtime_error("the stand-in did not come up");
    }
    ~Stage() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A control's centre, relative to the window's corner as wmctrl reports it: under openbox
    // that corner lies off the window's real inside by the title bar's height.
    std::array<int, 2> centre(const std::string& name) const {
        const Box& b = inside.at(name);
        const Box& w = inside.at("window");
        return {w[0] + b[0] + b[2] / 2 - window[0], w[1] + b[1] + b[3] / 2 - window[1]};
    }
    // A control's centre on the screen, from where the stand-in drew it.
    std::array<int, 2> screen_centre(const std::string& name) const {
        const Box& b = inside.at(name);
        const Box& w = inside.at("window");
        return {w[0] + b[0] + b[2] / 2, w[1] + b[1] + b[3] / 2};
    }
    std::string events() const { return read_file(dir / "events"); }
    // What reached the stand-in's windows: "key" and "button" lines.
    std::string input() const { return read_file(dir / "input"); }
    // Opens the user's notes with this text, and waits until they are drawn; called from
    // `before`, they lie under the stand-in.
    Notes open_notes(const std::string& text) {
        Notes n{dir / "notes", -1};
        fs::create_directories(n.dir);
        n.pid = desktop.spawn({SA_STANDIN, "--notes", n.dir.string(), "Notes", text});
        if (!standin_geometry(n.dir).count("window")) throw std::runtime_error("the notes did not come up");
        return n;
    }
    // Opens another program's window with this title and text in its field, and waits until it
    // is drawn.
    OtherWindow open_other_window(const std::string& other_title, const std::string& text) {
        OtherWindow w{dir / "other", {}};
        fs::create_directories(w.dir);
        desktop.spawn({SA_STANDIN, w.dir.string(), other_title, text});
        w.inside = standin_geometry(w.dir);
        if (w.inside.size() != 4) throw std::runtime_error("the other window did not come up");
        return w;
    }
    std::optional<std::string> saved() const {
        if (!fs::exists(dir / "saved")) return std::nullopt;
        return read_file(dir / "saved");
    }
    // Cuts a control out of a capture of the screen, as a user would for an image target.
    void cut(const std::string& name, const fs::path& to) const {
        std::string error;
        const auto shot = sa::platform::capture_screen(error);
        if (!shot) throw std::runtime_error(error);
        const Box& b = inside.at(name);
        std::ofstream out(to, std::ios::binary);
        out << "P6\n" << b[2] << " " << b[3] << "\n255\n";
        const Box& w = inside.at("window");
        for (int y = w[1] + b[1]; y < w[1] + b[1] + b[3]; ++y)
            for (int x = w[0] + b[0]; x < w[0] + b[0] + b[2]; ++x) {
                const std::uint8_t* p = &shot->bgra[(std::size_t(y) * shot->width + x) * 4];
                out.put(char(p[2])).put(char(p[1])).put(char(p[0]));
            }
    }

    test::XDesktop desktop;
    fs::path dir;
    std::string process_name;
    pid_t pid = -1;
    std::map<std::string, Box> inside;
    Box window{};
};

}  // namespace test
