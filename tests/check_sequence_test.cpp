// The setup tool's `check` and `tree` against the GTK stand-in whose status editor is a dialog
// that its icon opens, on an X display and an accessibility bus of their own
// (tests/a11y_session.sh): check opens the editor as a run would and closes it unsaved, and tree
// tells a name that is the user's data from a control's own.
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "support/a11y_bus.hpp"
#include "support/program_folder.hpp"
#include "support/standin_stage.hpp"
#include "support/temp_dir.hpp"

#ifndef SA_SETUP
#error "SA_SETUP names the setup tool"
#endif

namespace {

namespace fs = std::filesystem;
using sa::json;
using Clock = std::chrono::steady_clock;

const std::string old_status = "Старый статус";

std::map<std::string, test::Box> read_boxes(const fs::path& file, std::chrono::seconds limit) {
    std::map<std::string, test::Box> boxes;
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
        const std::string text = test::read_file(file);
        if (text.find("ready") != std::string::npos) {
            std::istringstream in(text);
            for (std::string name; in >> name && name != "ready";)
                in >> boxes[name][0] >> boxes[name][1] >> boxes[name][2] >> boxes[name][3];
            return boxes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return boxes;
}

// The stand-in in its --editor-dialog mode, in the tree, with the setup tool beside a config.
struct DialogMessenger {
    explicit DialogMessenger(const std::string& status = old_status, const std::vector<std::string>& options = {}) {
        test::publish_accessibility_bus();
        ::unsetenv("NO_AT_BRIDGE");
        process = "chat-" + dir.filename().string().substr(std::string("sa-seq-").size(), 6);
        fs::create_symlink(SA_STANDIN, dir / process);
        std::vector<std::string> argv = {(dir / process).string(), "--editor-dialog"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {dir.string(), test::title, status});
        desktop.spawn(argv);
        inside = read_boxes(dir / "geometry", std::chrono::seconds(10));
        // It joins the tree a moment after its window shows.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        fs::copy_file(SA_SETUP, folder.dir / "status_automation_setup");
    }
    ~DialogMessenger() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void config(const json& profile) const {
        json c = json::object();
        c["_app"] = {{"proc_name_linux", process}, {"window_title_linux", "TeamChat"}};
        c["default"] = profile;
        folder.write("config.json", c.dump(2));
    }
    int tool(const std::vector<std::string>& args, std::string& out) const {
        std::vector<std::string> argv = {(folder.dir / "status_automation_setup").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_tool(argv, &out);
    }
    std::string icon_centre() const {
        const test::Box& w = inside.at("window");
        const test::Box& b = inside.at("icon");
        return "(" + std::to_string(w[0] + b[0] + b[2] / 2) + ", " + std::to_string(w[1] + b[1] + b[3] / 2) + ")";
    }
    // The dialog's window, as the window manager lists it.
    bool dialog_open() const {
        std::string listing;
        test::run_tool({"wmctrl", "-l"}, &listing);
        return listing.find("Set status") != std::string::npos;
    }
    std::string file(const char* name) const { return test::read_file(dir / name); }

    test::XDesktop desktop;
    fs::path dir = test::make_temp_dir("sa-seq-");
    std::string process;
    std::map<std::string, test::Box> inside;
    test::ProgramFolder folder;
};

json accessible_profile() {
    return {{"message", "Новый статус"},
            {"pause", 0},
            {"icon_accessible", {{"role", "button"}, {"index", 0}}},
            {"status_accessible", {{"role", "text"}, {"name", "Status"}}},
            {"save_button_accessible", {{"name", "Save"}, {"id", "save-button"}}}};
}

}  // namespace

// With the editor closed, as a user leaves it: check presses the icon as a run would (a click
// through the run's checks, or the icon's action with act_without_input), finds the field and
// the save button in the dialog, and closes it with Escape, or with its Cancel button where
// Escape leaves it open, nothing typed or saved.
TEST(CheckSequence, OpensTheEditorFindsAllThreeAndClosesItUnsaved) {
    const struct {
        const char* name;
        bool act_without_input;
        bool clicks;  // the icon is pressed with the pointer
        bool ignores_escape;
        const char* closing;  // the report's lines
        const char* events;   // what the stand-in received
    } cases[] = {
        {"by a click", false, true, false, "  closed the editor with Escape, nothing typed or saved\n",
         "icon\nescape\n"},
        {"by the icon's action", true, false, false, "  closed the editor with Escape, nothing typed or saved\n",
         "icon\nescape\n"},
        {"an editor that ignores Escape", false, true, true,
         "  pressed Escape, but the editor still shows\n"
         "  closed the editor with its Cancel button, nothing typed or saved\n",
         "icon\nescape\ncancel\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogMessenger m(old_status,
                          c.ignores_escape ? std::vector<std::string>{"--ignore-escape"} : std::vector<std::string>{});
        ASSERT_EQ(m.inside.count("icon"), 1u) << "the stand-in did not come up";
        json profile = accessible_profile();
        profile["act_without_input"] = c.act_without_input;
        m.config(profile);
        std::string out;
        EXPECT_EQ(m.tool({"check", "--picture", (m.folder.root / "check.png").string()}, out), 0) << out;
        const std::string pressed =
            c.clicks ? "  pressed the icon at " + m.icon_centre() + " to open the status editor, as a run would\n"
                     : "  pressed the icon by its action \"click\" to open the status editor, as a run would "
                       "(act_without_input)\n";
        EXPECT_NE(out.find(pressed), std::string::npos) << out;
        for (const char* line :
             {c.closing,
              R"(2 field: accessible {"role":"text","name":"Status"}, found by role, name: text (text) "Status")",
              R"(3 save: accessible {"name":"Save","id":"save-button"}, found by name, id:)",
              "All three targets resolve.\n"})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        EXPECT_EQ(out.find("does not resolve"), std::string::npos) << out;
        // The dialog the icon opened is closed again, and nothing reached its field or its save.
        EXPECT_FALSE(m.dialog_open());
        EXPECT_EQ(m.file("events"), c.events);
        EXPECT_FALSE(fs::exists(m.dir / "saved"));
        EXPECT_EQ(m.file("input"), c.clicks ? "button\nkey\n" : "key\n") << "keys or presses other than the icon's";
    }
}

// --look only looks: the editor stays closed, so the field and the save button do not resolve,
// and the stand-in receives nothing.
TEST(CheckSequence, LookOnlyLooks) {
    DialogMessenger m;
    ASSERT_EQ(m.inside.count("icon"), 1u) << "the stand-in did not come up";
    m.config(accessible_profile());
    std::string out;
    EXPECT_EQ(m.tool({"check", "--look", "--picture", (m.folder.root / "check.png").string()}, out), 3) << out;
    EXPECT_NE(out.find("--look: the icon is not pressed"), std::string::npos) << out;
    EXPECT_NE(out.find("Not every target resolves: a run would stop there.\n"), std::string::npos) << out;
    EXPECT_EQ(m.file("input"), "");
    EXPECT_EQ(m.file("events"), "");
    EXPECT_FALSE(m.dialog_open());
}

// The icon is named by the status text, as messengers show it: its name is the user's data, which
// a value by name stops finding at the next status. tree marks it and offers role and index,
// whether the field holding that text is open, or the name is the status a run sets.
TEST(CheckSequence, TreeMarksANameThatIsUserData) {
    const struct {
        const char* name;
        std::string status;  // the stand-in's status at its start
        bool open_editor;
        const char* reason;
    } cases[] = {
        {"the editor open", old_status, true, "it is the text of a field"},
        {"the profile's message", "Новый статус", false, "it changes with the status (the profile's message)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogMessenger m(c.status);
        ASSERT_EQ(m.inside.count("icon"), 1u) << "the stand-in did not come up";
        m.config(accessible_profile());
        if (c.open_editor) {
            const test::Box& w = m.inside.at("window");
            const test::Box& b = m.inside.at("icon");
            ASSERT_EQ(test::run_tool({"xdotool", "mousemove", std::to_string(w[0] + b[0] + b[2] / 2),
                                      std::to_string(w[1] + b[1] + b[3] / 2), "click", "1"}),
                      0);
            ASSERT_EQ(read_boxes(m.dir / "dialog", std::chrono::seconds(10)).size(), 2u) << "the dialog did not open";
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        std::string out;
        ASSERT_EQ(m.tool({"tree"}, out), 0) << out;
        const std::string icon = "button (push button) " + json(c.status).dump() + " at ";
        const auto at = out.find(icon);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(std::string(R"(  -> {"role":"button"}  (this name looks like user data: )") + c.reason +
                            "; given by its role and index instead)"),
                  std::string::npos)
            << line;
        // The controls' own names stand.
        if (c.open_editor) {
            EXPECT_NE(out.find(R"(-> {"role":"button","name":"Save","id":"save-button"})"), std::string::npos) << out;
        }
    }
}
