// The setup tool's `tree` and `check` against a real Qt window on an accessibility bus of its own
// (tests/a11y_session.sh): names from the toolkit that would drive a terminal reach the report
// escaped, a report that cannot be written fails, and controls that share a name are said so.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "support/a11y_bus.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/x_desktop.hpp"

#ifndef SA_SETUP
#error "SA_SETUP names the setup tool"
#endif

namespace {

namespace fs = std::filesystem;
using sa::json;

// A Qt window whose buttons carry the names given after its title, one per line of the tree; it
// writes "ready" into its folder once shown.
const char* const named_buttons = R"(#!/usr/bin/python3
import os, sys
from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QPushButton, QWidget
app = QApplication(sys.argv[:1])
window = QWidget()
window.setWindowTitle(sys.argv[2])
window.setFixedSize(420, 60 + 40 * (len(sys.argv) - 3))
for i, name in enumerate(sys.argv[3:]):
    button = QPushButton("b%d" % i, window)
    button.setAccessibleName(name)
    button.setGeometry(20, 20 + 40 * i, 200, 30)
window.show()
QTimer.singleShot(500, lambda: open(os.path.join(sys.argv[1], "ready"), "w").close())
app.exec_()
)";

struct NamedWindow {
    test::XDesktop desktop;
    fs::path dir = test::make_temp_dir("sa-named-");
    std::string process = "named-" + dir.filename().string().substr(9, 6);
    test::ProgramFolder folder;

    explicit NamedWindow(const std::vector<std::string>& names) {
        test::publish_accessibility_bus();
        std::ofstream(dir / process) << named_buttons;
        fs::permissions(dir / process, fs::perms::owner_all);
        std::vector<std::string> argv = {(dir / process).string(), dir.string(), "NamedChat"};
        argv.insert(argv.end(), names.begin(), names.end());
        desktop.spawn(argv);
        for (int i = 0; i < 150 && !fs::exists(dir / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Qt joins the tree a moment after its window shows.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        fs::copy_file(SA_SETUP, folder.dir / "status_automation_setup");
    }
    ~NamedWindow() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void config(const json& profile) const {
        json c = json::object();
        c["_app"] = {{"proc_name_linux", process}, {"window_title_linux", "NamedChat"}};
        c["default"] = profile;
        folder.write("config.json", c.dump(2));
    }
    std::string tool() const { return (folder.dir / "status_automation_setup").string(); }
};

json positions() {
    return {{"message", "x"}, {"pause", 0}, {"icon_position", {30, 40}}, {"status_position", {30, 80}}};
}

TEST(SetupTree, NamesThatWouldDriveATerminalArriveEscaped) {
    NamedWindow w(
        {"Esc \x1b]0;owned\x07", "CSI \u009b2J", "Override \u202egpj.exe", "Line\u2028break", "Save", "Save"});
    json profile = positions();
    profile["save_button_accessible"] = {{"role", "button"}, {"name", "Save"}};
    w.config(profile);
    std::string out;
    ASSERT_EQ(test::run_tool({w.tool(), "tree"}, &out), 0) << out;
    for (const char* raw : {"\x1b", "\x07", "\u009b", "\u202e", "\u2028"})
        EXPECT_EQ(out.find(raw), std::string::npos) << "a raw control reached the report:\n" << out;
    for (const char* line :
         {R"("Esc \u001b]0;owned\u0007")", R"("CSI \u009b2J")", R"("Override \u202egpj.exe")", R"("Line\u2028break")"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The suggested value, escaped as JSON escapes, is one that config.json reads back.
    const auto at = out.find(R"(-> {"role":"button","name":"CSI )");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(json::parse(out.substr(at + 3, out.find('\n', at) - at - 3))["name"], "CSI \u009b2J");
    // Two buttons named Save: each line says so, and the values stay apart.
    EXPECT_NE(out.find(R"("Save" at )"), std::string::npos) << out;
    EXPECT_NE(out.find(R"(, name shared with 1 other button element  -> {"role":"button","name":"Save"})"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"(, name shared with 1 other button element  -> {"role":"button","name":"Save","index":1})"),
              std::string::npos)
        << out;

    // `check` says that its value fits both, and an index silences it.
    const char* said = "2 showing elements match; the first in tree order is used — add \"index\" to choose";
    const std::string picture = (w.folder.root / "check.png").string();
    EXPECT_EQ(test::run_tool({w.tool(), "check", "--picture", picture}, &out), 0) << out;
    EXPECT_NE(out.find(said), std::string::npos) << out;
    profile["save_button_accessible"]["index"] = 1;
    w.config(profile);
    EXPECT_EQ(test::run_tool({w.tool(), "check", "--picture", picture}, &out), 0) << out;
    EXPECT_EQ(out.find(said), std::string::npos) << out;
}

TEST(SetupTree, AListingThatCannotBeWrittenFails) {
    NamedWindow w({"Set a status", "Save"});
    w.config(positions());
    std::string out;
    EXPECT_EQ(test::run_tool({"sh", "-c", "exec \"$0\" tree 2>&1 >/dev/full", w.tool()}, &out), 2) << out;
    EXPECT_EQ(out, "Error: the report could not be written to standard output: No space left on device\n");
}

}  // namespace
