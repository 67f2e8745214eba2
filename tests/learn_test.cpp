// `status_automation_setup learn` against the GTK stand-in on an X display and an accessibility
// bus of their own (tests/a11y_session.sh): the test plays the user's clicks and paste with
// xdotool, the tool only watches; what counts is the file it wrote and a run of the program with it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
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
#include "support/standin_stage.hpp"
#include "support/temp_dir.hpp"
#include "support/weston.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sa::json;
using Clock = std::chrono::steady_clock;

const std::string status_text = "На связи 🚀 до 18:00";

// The tool started in the background, its report going to a file the test reads as it grows.
struct Tool {
    Tool(const fs::path& tool, const std::vector<std::string>& args, const fs::path& report) : report(report) {
        std::vector<std::string> words = {tool.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Tool() {
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string text() const { return test::read_file(report); }
    bool shows(const std::string& wanted, std::chrono::seconds limit) const {
        for (const auto end = Clock::now() + limit; Clock::now() < end;) {
            if (text().find(wanted) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Its exit status once it ended within `limit`, else none.
    std::optional<int> ends(std::chrono::seconds limit) {
        for (const auto end = Clock::now() + limit; Clock::now() < end && !status;) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status;
    }
    fs::path report;
    pid_t pid = -1;
    std::optional<int> status;
};

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(test::run_tool(argv), 0);
}

void click(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The user's paste: the text onto the clipboard, the field's text replaced by it.
void paste(const std::string& text) {
    const fs::path file = test::make_temp_dir("sa-learn-clip-") / "text";
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(test::run_tool({"sh", "-c", "xclip -selection clipboard < '" + file.string() + "' >/dev/null 2>&1"}), 0);
    fs::remove_all(file.parent_path());
    xdotool({"key", "ctrl+a", "ctrl+v"});
}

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
        pause_ms(50);
    }
    return boxes;
}

int centre_x(const test::Box& b) { return b[0] + b[2] / 2; }
int centre_y(const test::Box& b) { return b[1] + b[3] / 2; }

std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

bool png_with_dpi(const fs::path& file) {
    const std::string bytes = test::read_file(file);
    return bytes.rfind("\x89PNG", 0) == 0 && bytes.find("pHYs") != std::string::npos;
}

// The stand-in whose status editor is a dialog, under a process name of its own, in the tree.
struct DialogMessenger {
    DialogMessenger() {
        test::publish_accessibility_bus();
        ::unsetenv("NO_AT_BRIDGE");
        process = "chat-" + dir.filename().string().substr(std::string("sa-learn-").size(), 6);
        fs::create_symlink(SA_STANDIN, dir / process);
        start({}, {});
    }
    // `options`: the stand-in's own (--dark, --size WxH); `status`: the text it starts with, else its own.
    void start(const std::vector<std::string>& options, const std::string& status) {
        fs::remove(dir / "geometry");
        std::vector<std::string> argv = {(dir / process).string(), "--editor-dialog"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {dir.string(), test::title});
        if (!status.empty()) argv.push_back(status);
        pid = desktop.spawn(argv);
        inside = read_boxes(dir / "geometry", std::chrono::seconds(10));
        // It joins the tree a moment after its window shows.
        pause_ms(1000);
    }
    void restart(const std::vector<std::string>& options, const std::string& status) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::erase(desktop.children, pid);
        start(options, status);
    }
    ~DialogMessenger() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    int icon_x() const { return inside.at("window")[0] + centre_x(inside.at("icon")); }
    int icon_y() const { return inside.at("window")[1] + centre_y(inside.at("icon")); }
    std::string saved() const { return test::read_file(dir / "saved"); }

    test::XDesktop desktop;
    fs::path dir = test::make_temp_dir("sa-learn-");
    std::string process;
    pid_t pid = -1;
    std::map<std::string, test::Box> inside;
};

fs::path tool_in(const test::ProgramFolder& folder) {
    const fs::path tool = folder.dir / "status_automation_setup";
    if (!fs::exists(tool)) fs::copy_file(SA_SETUP, tool);
    return tool;
}

}  // namespace

// The user sets the status once in a messenger whose editor is a dialog and whose icon is named
// by the status text; the block learned sets other statuses in whole runs, one after another
// (the icon named by the one before), and after the messenger restarted in a dark theme at
// another size.
TEST(Learn, OneStatusChangeByHandGivesABlockThatARunSetsTheStatusWith) {
    DialogMessenger messenger;
    ASSERT_EQ(messenger.inside.count("icon"), 1u) << "the stand-in did not come up";
    test::ProgramFolder folder;
    // Another network's block, which must stay as it is, where it is; no _app yet.
    const std::string original =
        R"({"10.1.1": {"message": "В офисе", "pause": 30, "icon_position": [1, 2], "image_confidence": 0.80},)"
        "\n"
        R"( "default": {"pause": 0, "message": "Работаю из дома"}})";
    folder.write("config.json", original);
    const json before = json::parse(original);

    Tool learn(tool_in(folder), {"learn", "--seconds", "60"}, folder.root / "learn.out");
    ASSERT_TRUE(learn.shows("Watching for 60 seconds", std::chrono::seconds(20))) << learn.text();
    // A press elsewhere first: on the desktop's background, which is no messenger's.
    click(1200, 760);
    pause_ms(300);
    click(messenger.icon_x(), messenger.icon_y());
    const auto dialog = read_boxes(messenger.dir / "dialog", std::chrono::seconds(10));
    ASSERT_EQ(dialog.size(), 2u) << "the dialog did not open";
    pause_ms(300);
    click(1200, 700);  // the messenger known now: a press outside its windows
    pause_ms(500);
    click(centre_x(dialog.at("field")), centre_y(dialog.at("field")));
    pause_ms(300);
    // A second click into the field counts once.
    click(centre_x(dialog.at("field")) + 20, centre_y(dialog.at("field")));
    pause_ms(300);
    paste(status_text);
    pause_ms(800);
    click(centre_x(dialog.at("save")), centre_y(dialog.at("save")));
    ASSERT_EQ(learn.ends(std::chrono::seconds(60)), 0) << learn.text();
    EXPECT_EQ(messenger.saved(), status_text) << "the user's own save did not arrive";

    const json after = json::parse(test::read_file(folder.dir / "config.json"));
    EXPECT_EQ(keys_of(after), (std::vector<std::string>{"10.1.1", "default", "_app"}));
    EXPECT_EQ(after["10.1.1"].dump(), before["10.1.1"].dump());
    EXPECT_EQ(test::read_file(folder.dir / "config.json.bak"), original);
    const json& block = after["default"];
    // Named by the status it showed, the icon is found by what it is instead.
    EXPECT_EQ(block["icon_accessible"], json::parse(R"({"role": "button"})")) << block.dump();
    EXPECT_EQ(block["status_accessible"], json::parse(R"({"role": "text", "name": "Status"})")) << block.dump();
    EXPECT_EQ(block["save_button_accessible"],
              json::parse(R"({"role": "button", "name": "Save", "id": "save-button"})"))
        << block.dump();
    EXPECT_EQ(block["message"], status_text);
    EXPECT_EQ(keys_of(block).at(0), "pause");
    for (const char* key : {"icon_image", "status_image", "save_button_image"}) {
        ASSERT_TRUE(block[key].is_string()) << key;
        EXPECT_TRUE(png_with_dpi(folder.dir / block[key].get<std::string>())) << key;
    }
    EXPECT_EQ(after["_app"]["proc_name_linux"], messenger.process);
    EXPECT_EQ(after["_app"]["window_title_linux"], test::title);
    EXPECT_NE(learn.text().find("ignored a press at (1200, 760) on the desktop's background"), std::string::npos)
        << learn.text();
    EXPECT_NE(learn.text().find("ignored a press at (1200, 700) outside the messenger's windows"), std::string::npos)
        << learn.text();
    EXPECT_NE(learn.text().find("press 3 at (" + std::to_string(centre_x(dialog.at("save")))), std::string::npos)
        << "the second click into the field counted: " << learn.text();
    EXPECT_NE(learn.text().find("Profile from default:"), std::string::npos) << "no check report: " << learn.text();

    // Whole runs with other messages save them through the learned controls: their accessible
    // values come first, and no WARNING says any of them fell back to its image.
    const struct {
        const char* name;
        std::vector<std::string> restart;  // the stand-in started again with these options first
        int width;                         // its window's width then
        std::string message;
    } runs[] = {
        {"another status", {}, 0, "Другой статус"},
        {"a second one, the icon named by the first", {}, 0, "Третий статус"},
        {"after a restart in a dark theme at another size", {"--dark", "--size", "640x420"}, 640, "Тёмный статус"},
    };
    json config = after;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        if (!run.restart.empty()) {
            messenger.restart(run.restart, messenger.saved());
            ASSERT_EQ(messenger.inside.count("window"), 1u) << "the stand-in did not come up again";
            EXPECT_EQ(messenger.inside.at("window")[2], run.width);
        }
        config["default"]["message"] = run.message;
        folder.write("config.json", config.dump(2));
        const test::RunResult r = folder.run(
            {.own_network = false, .stop_at_log_text = std::nullopt, .limit = std::chrono::seconds(60), .program = {}});
        std::string log;
        for (const auto& l : r.log) log += l + "\n";
        EXPECT_EQ(messenger.saved(), run.message) << log;
        EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
    }
}

// The same status change in a Qt 5 window: Qt gives names and roles but no accessible id, so the
// save button is learned by its name; the block learned sets another status in a whole run.
TEST(Learn, AQtWindowGivesValuesByNameAndRoleThatARunSetsTheStatusWith) {
    test::XDesktop desktop;
    test::publish_accessibility_bus();
    const fs::path dir = test::make_temp_dir("sa-learn-qt-");
    const std::string process = "chat-" + dir.filename().string().substr(std::string("sa-learn-qt-").size(), 6);
    fs::create_symlink(SA_QT_STANDIN, dir / process);
    desktop.spawn({(dir / process).string(), dir.string(), test::title});
    const auto inside = read_boxes(dir / "geometry", std::chrono::seconds(20));
    ASSERT_EQ(inside.count("window"), 1u) << "the Qt stand-in did not come up";
    // Qt joins the tree a moment after its window shows.
    pause_ms(2000);
    const auto at = [&](const std::string& name) {
        const test::Box& w = inside.at("window");
        return std::array<int, 2>{w[0] + centre_x(inside.at(name)), w[1] + centre_y(inside.at(name))};
    };
    test::ProgramFolder folder;
    folder.write("config.json", json{{"_app", {{"proc_name_linux", process}, {"window_title_linux", "TeamChat"}}},
                                     {"default", {{"pause", 0}, {"message", "Работаю из дома"}}}}
                                    .dump(2));

    Tool learn(tool_in(folder), {"learn", "--seconds", "60"}, folder.root / "learn.out");
    ASSERT_TRUE(learn.shows("Watching for 60 seconds", std::chrono::seconds(20))) << learn.text();
    const auto icon = at("icon"), field = at("field"), save = at("save");
    click(icon[0], icon[1]);
    pause_ms(500);
    click(field[0], field[1]);
    pause_ms(300);
    paste(status_text);
    pause_ms(800);
    click(save[0], save[1]);
    ASSERT_EQ(learn.ends(std::chrono::seconds(60)), 0) << learn.text();
    EXPECT_EQ(test::read_file(dir / "saved"), status_text) << "the user's own save did not arrive";

    const json block = json::parse(test::read_file(folder.dir / "config.json"))["default"];
    EXPECT_EQ(block["icon_accessible"], json::parse(R"({"role": "button", "name": "Set a status"})")) << block.dump();
    EXPECT_EQ(block["status_accessible"], json::parse(R"({"role": "text", "name": "Status"})")) << block.dump();
    EXPECT_EQ(block["save_button_accessible"], json::parse(R"({"role": "button", "name": "Save"})")) << block.dump();
    EXPECT_EQ(block["message"], status_text) << "the field's text read through Qt's tree: " << learn.text();

    json config = json::parse(test::read_file(folder.dir / "config.json"));
    config["default"]["message"] = "Другой статус";
    folder.write("config.json", config.dump(2));
    const test::RunResult r = folder.run(
        {.own_network = false, .stop_at_log_text = std::nullopt, .limit = std::chrono::seconds(60), .program = {}});
    std::string log;
    for (const auto& l : r.log) log += l + "\n";
    // Qt carries out a click after the event that made it: the file may come a moment later.
    std::string saved = test::read_file(dir / "saved");
    for (int i = 0; i < 50 && saved != "Другой статус"; ++i, pause_ms(100)) saved = test::read_file(dir / "saved");
    EXPECT_EQ(saved, "Другой статус") << log;
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Whatever stops it, nothing is written: the file, its backup and the images stay as they were.
TEST(Learn, WithoutThreePressesOrAMessengerOrAFileItMayWriteNothingIsWritten) {
    test::Stage stage({}, [](test::Stage&) { test::publish_accessibility_bus(); }, {true, {}});
    test::ProgramFolder folder;
    const fs::path elsewhere = folder.root / "elsewhere.json";
    struct Case {
        const char* name;
        std::string process;
        bool link;  // config.json is a symbolic link to a file of the user's
        std::vector<std::string> args;
        std::string says;
        double at_most;  // seconds
    };
    const Case cases[] = {
        {"no presses in time",
         stage.process_name,
         false,
         {"--seconds", "3"},
         "Only 0 of the three presses (the icon, the field, the save button) came within 3 s",
         10},
        {"no messenger running", "never-started-chat", false, {}, "\"never-started-chat\" is not running", 10},
        {"a link in config.json's place",
         stage.process_name,
         true,
         {"--seconds", "3"},
         "is a symbolic link to " + elsewhere.string() + ": learn neither writes through a link nor replaces it",
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = json{{"_app", {{"proc_name_linux", c.process}, {"window_title_linux", "TeamChat"}}},
                                      {"10.1.1", {{"message", "В офисе"}}},
                                      {"default", {{"message", "Дома"}, {"pause", 0}}}}
                                     .dump(1);
        fs::remove(folder.dir / "config.json");
        if (c.link) {
            std::ofstream(elsewhere, std::ios::binary) << text;
            fs::create_symlink(elsewhere, folder.dir / "config.json");
        } else {
            folder.write("config.json", text);
        }
        std::vector<std::string> args = {"learn"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto started = Clock::now();
        Tool learn(tool_in(folder), args, folder.root / "learn.out");
        EXPECT_EQ(learn.ends(std::chrono::seconds(30)), 2) << learn.text();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), c.at_most);
        EXPECT_NE(learn.text().find(c.says), std::string::npos) << learn.text();
        EXPECT_NE(learn.text().find("Nothing was written."), std::string::npos) << learn.text();
        EXPECT_EQ(test::read_file(c.link ? elsewhere : folder.dir / "config.json"), text);
        EXPECT_EQ(fs::is_symlink(folder.dir / "config.json"), c.link);
        EXPECT_FALSE(fs::exists(folder.dir / "config.json.bak"));
        EXPECT_FALSE(fs::exists(folder.dir / "images"));
    }
    EXPECT_EQ(stage.events(), "") << "the tool clicked";
}

// A messenger that shows no tree: templates cut around the presses, the block's own message, and
// a run by those images alone saves it.
TEST(Learn, WithoutATreeThePressesGiveTemplatesThatARunFinds) {
    test::Stage stage;  // hidden from the tree (NO_AT_BRIDGE)
    test::ProgramFolder folder;
    const json config = {{"_app", {{"proc_name_linux", stage.process_name}, {"window_title_linux", "TeamChat"}}},
                         {"default", {{"message", "Работаю из дома"}, {"pause", 0}}}};
    folder.write("config.json", config.dump(2));
    const auto at = [&](const std::string& name, int dx) {
        const test::Box& w = stage.inside.at("window");
        const test::Box& b = stage.inside.at(name);
        return std::array<int, 2>{w[0] + b[0] + (dx < 0 ? b[2] + dx : b[2] / 2), w[1] + b[1] + b[3] / 2};
    };
    Tool learn(tool_in(folder), {"learn", "--seconds", "60"}, folder.root / "learn.out");
    ASSERT_TRUE(learn.shows("Watching for 60 seconds", std::chrono::seconds(20))) << learn.text();
    const auto icon = at("icon", 0), save = at("save", 0);
    // Into the field where its text is not: a template of the text would change with the status.
    const auto field = at("field", -20);
    click(icon[0], icon[1]);
    pause_ms(500);
    click(field[0], field[1]);
    pause_ms(300);
    paste("Набрано руками");
    pause_ms(500);
    click(save[0], save[1]);
    ASSERT_EQ(learn.ends(std::chrono::seconds(60)), 0) << learn.text();
    ASSERT_EQ(stage.saved(), "Набрано руками");

    const json block = json::parse(test::read_file(folder.dir / "config.json"))["default"];
    EXPECT_EQ(block["message"], "Работаю из дома") << "the block's own message, the field unread";
    for (const char* key : {"icon_accessible", "status_accessible", "save_button_accessible"})
        EXPECT_FALSE(block.contains(key)) << key;
    EXPECT_NE(learn.text().find("(" + std::to_string(icon[0] - 24) + ", " + std::to_string(icon[1] - 24) + " 48x48"),
              std::string::npos)
        << learn.text();
    // The check that ends learn may press the icon itself: in the state the presses left it, the
    // field scores near the confidence against its picture from just before its press.
    const std::string learned = stage.events();
    ASSERT_EQ(learned.rfind("icon\nsave\n", 0), 0u) << learned;
    const test::RunResult r = folder.run(
        {.own_network = false, .stop_at_log_text = std::nullopt, .limit = std::chrono::seconds(60), .program = {}});
    std::string log;
    for (const auto& l : r.log) log += l + "\n";
    EXPECT_EQ(stage.saved(), "Работаю из дома") << log;
    EXPECT_EQ(stage.events().substr(learned.size()), "icon\nsave\n") << log;
}

namespace {

// Environment variables set (or, with no value, unset) while it lives, then put back.
struct Environment {
    explicit Environment(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            kept.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    ~Environment() {
        for (const auto& [name, value] : kept) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
};

}  // namespace

// Under Wayland no program may watch another's pointer: learn says so, points to tree and writes
// nothing, in a Wayland session without X and under XWayland with the messenger a Wayland program.
TEST(Learn, UnderWaylandItSaysThePointerCannotBeWatchedAndWritesNothing) {
    for (const bool xwayland : {false, true}) {
        SCOPED_TRACE(xwayland ? "under XWayland" : "no X display");
        test::Weston weston(xwayland);
        ASSERT_TRUE(weston.running()) << "weston did not start";
        ASSERT_EQ(xwayland, !weston.display.empty()) << "XWayland did not start";
        const fs::path dir = test::make_temp_dir("sa-learn-wl-");
        const std::string process = "chat-" + dir.filename().string().substr(std::string("sa-learn-wl-").size(), 6);
        fs::create_symlink(SA_STANDIN, dir / process);
        weston.spawn({(dir / process).string(), dir.string(), test::title}, {{"GDK_BACKEND", "wayland"}});
        ASSERT_EQ(read_boxes(dir / "geometry", std::chrono::seconds(10)).count("window"), 1u) << "no window";
        test::ProgramFolder folder;
        const std::string text = json{{"_app", {{"proc_name_linux", process}, {"window_title_linux", "TeamChat"}}},
                                      {"default", {{"message", "Дома"}, {"pause", 0}}}}
                                     .dump(1);
        folder.write("config.json", text);
        // The tool's session: XWayland's display (Weston set DISPLAY), or none at all.
        Environment session({{"WAYLAND_DISPLAY", std::string(weston.socket)},
                             {"XDG_RUNTIME_DIR", weston.runtime.string()},
                             {"DISPLAY", xwayland ? std::optional<std::string>(weston.display) : std::nullopt}});
        Tool learn(tool_in(folder), {"learn", "--seconds", "5"}, folder.root / "learn.out");
        EXPECT_EQ(learn.ends(std::chrono::seconds(30)), 2) << learn.text();
        EXPECT_NE(learn.text().find("This is a Wayland session: no program may watch the pointer there"),
                  std::string::npos)
            << learn.text();
        EXPECT_NE(learn.text().find("'status_automation_setup tree'"), std::string::npos) << learn.text();
        EXPECT_NE(learn.text().find("Nothing was written."), std::string::npos) << learn.text();
        EXPECT_EQ(test::read_file(folder.dir / "config.json"), text);
        EXPECT_FALSE(fs::exists(folder.dir / "config.json.bak"));
        EXPECT_FALSE(fs::exists(folder.dir / "images"));
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}
