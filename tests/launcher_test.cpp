// The setup tool's `launcher`: the messenger started from the entries it writes (`gio launch`, as
// a desktop's menu starts it) shows its tree, and a run by name saves; `off` puts back what was
// there, and a copy edited by hand is left alone. On an X display and an accessibility bus of
// their own (tests/a11y_session.sh), with a temporary HOME and XDG folders.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "support/a11y_bus.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/x_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using sa::json;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An environment variable set for the test's time, and put back after.
struct Env {
    std::string name;
    std::optional<std::string> old;
    Env(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~Env() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// The processes whose command line holds `marker`: what `gio launch` started is not the test's
// child, and is ended by its id.
void end_processes_with(const std::string& marker) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = read(it->path() / "cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(marker) != std::string::npos) ::kill(std::stoi(name), SIGKILL);
    }
}

struct Launcher : testing::Test {
    test::XDesktop desktop;
    fs::path dir = test::make_temp_dir("sa-launcher-");
    test::ProgramFolder folder;
    Env data_home{"XDG_DATA_HOME", (dir / "data").string()};
    Env config_home{"XDG_CONFIG_HOME", (dir / "config").string()};
    // The entries must give it: the test's own environment does not.
    Env no_accessibility{"ACCESSIBILITY_ENABLED", std::nullopt};
    Env no_modules{"GTK_MODULES", std::nullopt};

    void SetUp() override { test::publish_accessibility_bus(); }
    void TearDown() override {
        end_processes_with(dir.string());
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string setup(const std::vector<std::string>& args, int& status) const {
        const fs::path tool = folder.dir / "status_automation_setup";
        if (!fs::exists(tool)) fs::copy_file(SA_SETUP, tool);
        std::vector<std::string> argv = {tool.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        status = test::run_tool(argv, &out);
        return out;
    }

    // Waits for a window whose title holds `title`; the listing.
    // As a menu starts it: what gio starts goes on after gio ends, and must not hold the pipe
    // run_tool reads to its end.
    static int gio_launch(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"sh", "-c", "exec gio launch \"$@\" >/dev/null 2>&1", "sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_tool(argv);
    }

    static std::string window_listing(const std::string& title, int tenths = 300) {
        std::string listing;
        for (int i = 0; i < tenths && listing.find(title) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            test::run_tool({"wmctrl", "-l"}, &listing);
        }
        return listing;
    }
};

const std::string status_text = "На связи 🚀 до 18:00";

TEST_F(Launcher, ChromiumFromItsWrittenEntryShowsItsPageAndARunByNameSaves) {
    const fs::path system_entry = "/usr/share/applications/chromium.desktop";
    if (!fs::exists(system_entry)) GTEST_SKIP() << "Debian's chromium is not installed";
    const std::string system_before = read(system_entry);
    // The messenger's own autostart entry, as an installer writes one.
    fs::create_directories(dir / "config" / "autostart");
    std::ofstream(dir / "config" / "autostart" / "chromium.desktop")
        << "[Desktop Entry]\nType=Application\nName=Chromium\nExec=/usr/bin/chromium --no-startup-window\n";
    const std::string autostart_before = read(dir / "config" / "autostart" / "chromium.desktop");

    int status = -1;
    const std::string on = setup({"launcher", "on", "chromium"}, status);
    EXPECT_EQ(status, 0) << on;
    const fs::path copy = dir / "data" / "applications" / "chromium.desktop";
    const std::string written = read(copy);
    EXPECT_NE(written.find("\nExec=env ACCESSIBILITY_ENABLED=1 /usr/bin/chromium --force-renderer-accessibility %U\n"),
              std::string::npos)
        << written;
    EXPECT_NE(read(dir / "config" / "autostart" / "chromium.desktop")
                  .find("Exec=env ACCESSIBILITY_ENABLED=1 /usr/bin/chromium --force-renderer-accessibility "
                        "--no-startup-window\n"),
              std::string::npos);
    EXPECT_EQ(test::run_tool({"desktop-file-validate", copy.string()}), 0);

    // Started as a menu starts it. As root Chromium needs --no-sandbox, and the test a profile of
    // its own: a wrapper named env, first on PATH, adds them where the entry calls env.
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "env") << "#!/bin/sh\nexec /usr/bin/env \"$@\" --no-sandbox --no-first-run "
                                          "--disable-gpu --disable-background-networking --user-data-dir="
                                       << (dir / "profile").string() << "\n";
    fs::permissions(dir / "bin" / "env", fs::perms::owner_all);
    {
        Env path{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")};
        ASSERT_EQ(gio_launch({copy.string(), "file://" SA_STANDIN_PAGE}), 0);
    }
    const std::string listing = window_listing("WebChat");
    ASSERT_NE(listing.find("WebChat"), std::string::npos) << listing;
    std::this_thread::sleep_for(std::chrono::seconds(2));

    json config = json::object();
    config["_app"] = {{"proc_name_linux", "chromium"}, {"window_title_linux", "WebChat"}};
    config["default"] = {{"message", status_text},
                         {"pause", 0},
                         {"icon_accessible", {{"role", "button"}, {"name", "Set a status"}}},
                         {"status_accessible", {{"role", "text"}, {"name", "status"}}},
                         {"save_button_accessible", {{"role", "button"}, {"name", "Save"}}}};
    folder.write("config.json", config.dump(2));
    const test::RunResult r = folder.run(
        {.own_network = false, .stop_at_log_text = std::nullopt, .limit = std::chrono::seconds(60), .program = {}});
    std::string log;
    for (const auto& l : r.log) log += l + "\n";
    EXPECT_NE(window_listing("Saved: " + status_text, 50).find("Saved: " + status_text), std::string::npos) << log;
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;

    // By the configuration's process, without a name: the same copies, ours.
    const std::string state = setup({"launcher", "status"}, status);
    EXPECT_EQ(status, 0) << state;
    EXPECT_NE(state.find("The system's entry: " + system_entry.string()), std::string::npos) << state;
    EXPECT_NE(state.find(copy.string() + ": this tool's copy"), std::string::npos) << state;
    EXPECT_NE(state.find("chromium.desktop: this tool's copy (the user's own entry is kept as"), std::string::npos)
        << state;

    const std::string off = setup({"launcher", "off", "chromium"}, status);
    EXPECT_EQ(status, 0) << off;
    EXPECT_FALSE(fs::exists(copy)) << off;
    EXPECT_EQ(read(dir / "config" / "autostart" / "chromium.desktop"), autostart_before) << off;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config" / "autostart"), fs::directory_iterator()), 1)
        << "nothing left beside it";
    EXPECT_EQ(read(system_entry), system_before);

    // A copy edited by hand is the user's now.
    setup({"launcher", "on", "chromium"}, status);
    std::ofstream(copy, std::ios::app) << "Comment=mine\n";
    const std::string edited = read(copy);
    const std::string refused = setup({"launcher", "off", "chromium"}, status);
    EXPECT_EQ(status, 2) << refused;
    EXPECT_NE(refused.find("Left alone: the menu entry " + copy.string()), std::string::npos) << refused;
    EXPECT_EQ(read(copy), edited);
    EXPECT_NE(setup({"launcher", "on", "chromium"}, status).find("left alone"), std::string::npos);
    EXPECT_EQ(read(copy), edited);
}

#ifdef SA_GTK2_WINDOW
// A GTK 2 program: without its modules the hint names them; from the entry `launcher on` wrote,
// it shows its tree.
TEST_F(Launcher, Gtk2ProgramIsToldItsModulesAndGetsThemFromItsEntry) {
    const fs::path program = dir / "gtk2chat";
    fs::copy_file(SA_GTK2_WINDOW, program);
    desktop.spawn({program.string(), "Gtk2Chat"});
    ASSERT_NE(window_listing("Gtk2Chat").find("Gtk2Chat"), std::string::npos);
    int status = -1;
    const std::string hidden = setup({"tree", "--process", "gtk2chat"}, status);
    EXPECT_EQ(status, 2) << hidden;
    EXPECT_NE(hidden.find("GTK_MODULES=gail:atk-bridge"), std::string::npos) << hidden;
    EXPECT_NE(hidden.find("launcher on"), std::string::npos) << hidden;

    // The user's own menu entry, as a program installed in HOME writes one; under another name,
    // so that the tree is asked about the program the entry started.
    const fs::path menu_program = dir / "gtk2menu";
    fs::copy_file(SA_GTK2_WINDOW, menu_program);
    fs::create_directories(dir / "data" / "applications");
    const fs::path entry = dir / "data" / "applications" / "gtk2chat.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Gtk2Menu\nExec=" << menu_program.string()
                         << " Gtk2Menu\n";
    const std::string before = read(entry);
    const std::string on = setup({"launcher", "on", "gtk2chat"}, status);
    EXPECT_EQ(status, 0) << on;
    EXPECT_NE(on.find("Toolkit: GTK 2"), std::string::npos) << on;
    ASSERT_EQ(gio_launch({entry.string()}), 0);
    ASSERT_NE(window_listing("Gtk2Menu").find("Gtk2Menu"), std::string::npos);
    std::string shown;
    for (int i = 0; i < 20 && shown.find("\"Save\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shown = setup({"tree", "--process", "gtk2menu"}, status);
    }
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("\"Save\""), std::string::npos) << shown;
    const std::string off = setup({"launcher", "off", "gtk2chat"}, status);
    EXPECT_EQ(status, 0) << off;
    EXPECT_NE(off.find("Put back: the user's own menu entry"), std::string::npos) << off;
    EXPECT_EQ(read(entry), before);
}
#endif

}  // namespace
