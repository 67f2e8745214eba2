// Whole runs of the program whose targets are given by their accessible names, against the GTK
// stand-in on an X display and an accessibility bus of their own (tests/a11y_session.sh). What
// counts is what the stand-in received.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "support/a11y_bus.hpp"
#include "support/program_folder.hpp"
#include "support/standin_stage.hpp"
#include "support/temp_dir.hpp"
#include "support/weston.hpp"
#include "support/x_control.hpp"

namespace {

namespace fs = std::filesystem;
using sa::json;
using test::Stage;

const std::string status_text = "На связи 🚀 до 18:00";

const char* const icon_value = R"({"role": "button", "name": "Set a status"})";
const char* const field_value = R"({"role": "text", "name": "status"})";
const char* const save_value = R"({"name": "Save", "id": "save-button"})";

json accessible_profile() {
    json p = json::object();
    p["message"] = status_text;
    p["pause"] = 0;
    p["icon_accessible"] = json::parse(icon_value);
    p["status_accessible"] = json::parse(field_value);
    p["save_button_accessible"] = json::parse(save_value);
    return p;
}

void add_positions(json& p, const Stage& s) {
    const auto icon = s.centre("icon"), field = s.centre("field"), save = s.centre("save");
    p["icon_position"] = {icon[0], icon[1]};
    p["status_position"] = {field[0], field[1]};
    p["save_button_position"] = {save[0], save[1]};
}

// What the sequence logged: the lines after the one that says the process is there.
std::vector<std::string> sequence_lines(const test::RunResult& r) {
    std::vector<std::string> lines;
    bool started = false;
    for (const auto& l : r.log) {
        const std::string line = test::strip_time(l);
        if (started) lines.push_back(line);
        started = started || line.rfind("[INFO] Процесс запущен", 0) == 0;
    }
    return lines;
}

std::vector<std::string> run(const test::ProgramFolder& folder, const Stage& stage, const json& profile) {
    json config = json::object();
    config["_app"] = {{"proc_name_linux", stage.process_name}, {"window_title_linux", "TeamChat"}};
    config["default"] = profile;
    folder.write("config.json", config.dump(2));
    const test::RunResult r = folder.run({.own_network = false,
                                          .stop_at_log_text = std::nullopt,
                                          .limit = std::chrono::seconds(60),
                                          .program = std::nullopt});
    return sequence_lines(r);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

bool has_warning(const std::vector<std::string>& lines) {
    for (const auto& l : lines)
        if (l.rfind("[WARNING]", 0) == 0) return true;
    return false;
}

// The bus is published before the stand-in starts, as a session's launcher runs before its programs.
Stage accessible_stage(std::vector<std::string> args = {}) {
    return Stage({}, [](Stage&) { test::publish_accessibility_bus(); }, {true, std::move(args)});
}

}  // namespace

TEST(AccessibleRun, TheControlsAreFoundByNameWhateverTheirLook) {
    test::ProgramFolder folder;
    {
        Stage stage = accessible_stage();
        const auto log = run(folder, stage, accessible_profile());
        EXPECT_EQ(stage.saved(), status_text) << joined(log);
        EXPECT_EQ(stage.events(), "icon\nsave\n");
        EXPECT_FALSE(has_warning(log)) << joined(log);
    }
    // What a user configured for the old look: positions and templates cut from it.
    json old_look = accessible_profile();
    {
        Stage plain = accessible_stage();
        add_positions(old_look, plain);
        for (const char* name : {"icon", "field", "save"}) plain.cut(name, folder.dir / (std::string(name) + ".ppm"));
        old_look["icon_image"] = "icon.ppm";
        old_look["status_image"] = "field.ppm";
        old_look["save_button_image"] = "save.ppm";
    }
    // A dark theme and another window size: every control elsewhere and drawn otherwise.
    Stage changed = accessible_stage({"--dark", "--size", "560x420"});
    ASSERT_NE(changed.centre("save"), (std::array<int, 2>{old_look["save_button_position"][0].get<int>(),
                                                          old_look["save_button_position"][1].get<int>()}));
    const auto log = run(folder, changed, old_look);
    EXPECT_EQ(changed.saved(), status_text) << joined(log);
    EXPECT_EQ(changed.events(), "icon\nsave\n") << "each control clicked once, in its new place";
    EXPECT_FALSE(has_warning(log)) << "nothing fell back to the old look: " << joined(log);
}

TEST(AccessibleRun, WhatTheTreeCannotGiveFallsBackOrEndsWithItsError) {
    test::ProgramFolder folder;
    {
        // A stand-in hidden from the tree: each target warns, its position serves.
        Stage hidden({}, [](Stage&) { test::publish_accessibility_bus(); });
        json p = accessible_profile();
        add_positions(p, hidden);
        const auto log = run(folder, hidden, p);
        EXPECT_EQ(hidden.saved(), status_text) << joined(log);
        ASSERT_EQ(log.size(), 4u) << joined(log);
        EXPECT_EQ(log[0].rfind(std::string("[WARNING] Элемент ") + json::parse(icon_value).dump() +
                                   " не найден в дереве доступности: ",
                               0),
                  0u)
            << log[0];
        EXPECT_NE(log[0].find("не найдено в дереве доступности"), std::string::npos) << log[0];
    }
    {
        // No accessibility bus at all, and no session bus to start one: the same, no crash.
        Stage stage;
        json p = accessible_profile();
        add_positions(p, stage);
        const std::string session =
            std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const auto log = run(folder, stage, p);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
        EXPECT_EQ(stage.saved(), status_text) << joined(log);
        ASSERT_EQ(log.size(), 4u) << joined(log);
        EXPECT_NE(log[0].find("шина доступности не отвечает"), std::string::npos) << log[0];
    }
    {
        // A save button by a name that is not there, and nothing else: its error, no save click.
        Stage stage = accessible_stage();
        json p = accessible_profile();
        p["save_button_accessible"] = {{"name", "Publish"}};
        const auto log = run(folder, stage, p);
        EXPECT_EQ(stage.events(), "icon\n") << joined(log);
        EXPECT_EQ(stage.saved(), std::nullopt);
        EXPECT_EQ(log,
                  (std::vector<std::string>{"[WARNING] Элемент {\"name\":\"Publish\"} не найден в дереве "
                                            "доступности: в окнах мессенджера нет такого показанного элемента",
                                            "[ERROR] Не найден элемент кнопки «Сохранить»: {\"name\":\"Publish\"}"}));
    }
}

TEST(AccessibleRun, AFieldThatKeepsAFewCharactersIsReadBackAndNotSaved) {
    test::ProgramFolder folder;
    Stage stage = accessible_stage({"--max-length", "5"});
    const auto log = run(folder, stage, accessible_profile());
    EXPECT_EQ(stage.events(), "icon\n") << joined(log);
    EXPECT_EQ(stage.saved(), std::nullopt);
    EXPECT_EQ(log, (std::vector<std::string>{"[ERROR] Поле статуса не приняло текст: в поле «На св» вместо «" +
                                             status_text + "»."}));
}

namespace {

std::string active_window() {
    std::string out;
    test::run_tool({"xprop", "-root", "_NET_ACTIVE_WINDOW"}, &out);
    return out;
}

std::string clipboard() {
    std::string out;
    test::run_tool({"timeout", "10", "xclip", "-o", "-selection", "clipboard"}, &out);
    return out;
}

}  // namespace

// What the user was doing meanwhile stays as it was: typing in another window, the pointer
// somewhere, a text on the clipboard.
TEST(AccessibleRun, ActingWithoutInputLeavesThePointerTheKeyboardAndTheClipboardAlone) {
    test::ProgramFolder folder;
    Stage stage = accessible_stage();
    const test::OtherWindow notes = stage.open_other_window("Notes", "the user's own text");
    ASSERT_EQ(test::run_tool({"wmctrl", "-a", "Notes"}), 0);
    ASSERT_TRUE(test::warp_pointer(700, 650));
    ASSERT_EQ(
        test::run_tool({"sh", "-c", "printf 'kept on the clipboard' | xclip -selection clipboard >/dev/null 2>&1"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string focus_before = active_window();
    ASSERT_NE(focus_before.find("0x"), std::string::npos) << focus_before;

    json profile = accessible_profile();
    profile["act_without_input"] = true;
    const auto log = run(folder, stage, profile);
    EXPECT_EQ(stage.saved(), status_text) << joined(log);
    EXPECT_EQ(stage.events(), "icon\nsave\n");
    EXPECT_EQ(log, (std::vector<std::string>{"[INFO] Действия через дерево доступности, без мыши, клавиатуры и "
                                             "буфера обмена (act_without_input).",
                                             "[INFO] Статус установлен: " + status_text}));
    int x = 0, y = 0;
    ASSERT_TRUE(test::pointer_at(x, y));
    EXPECT_EQ(x, 700);
    EXPECT_EQ(y, 650);
    EXPECT_EQ(active_window(), focus_before);
    EXPECT_EQ(clipboard(), "kept on the clipboard");
    EXPECT_EQ(test::read_file(stage.dir / "input"), "") << "the stand-in received keys or buttons";
    EXPECT_EQ(test::read_file(notes.dir / "input"), "") << "the user's window received keys or buttons";
}

namespace {

std::string proc_maps(pid_t pid) { return test::read_file("/proc/" + std::to_string(pid) + "/maps"); }

// The setup tool beside the program, in the same folder, as the release archive has it.
std::string setup(const test::ProgramFolder& folder, const std::vector<std::string>& args, int& status) {
    const fs::path tool = folder.dir / "status_automation_setup";
    if (!fs::exists(tool)) fs::copy_file(SA_SETUP, tool);
    std::vector<std::string> argv = {tool.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    status = test::run_tool(argv, &out);
    return out;
}

void write_config(const test::ProgramFolder& folder, const Stage& stage, const json& profile) {
    json config = json::object();
    config["_app"] = {{"proc_name_linux", stage.process_name}, {"window_title_linux", "TeamChat"}};
    config["default"] = profile;
    folder.write("config.json", config.dump(2));
}

}  // namespace

TEST(AccessibleRun, WhileItWaitsNeitherGLibNorTheAccessibilityModuleIsMapped) {
    test::ProgramFolder folder;
    json config = json::object();
    config["_app"] = {{"proc_name_linux", "never-started-messenger"}, {"window_title_linux", "TeamChat"}};
    config["default"] = accessible_profile();
    folder.write("config.json", config.dump(2));
    std::string maps;
    test::RunOptions options{.own_network = false, .stop_at_log_text = std::nullopt, .limit = std::chrono::seconds(30)};
    options.act_at_log_text = "Ожидание процесса";
    options.act = [&](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        maps = proc_maps(pid);
        ::kill(pid, SIGTERM);
    };
    folder.run(options);
    ASSERT_FALSE(maps.empty());
    for (const char* library : {"libglib", "libgobject", "libgio", "libdbus", "libatspi", "status_automation_atspi"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

TEST(AccessibleSetup, TreeAndCheckShowTheControlsAndWhatHelpsWhenThereAreNone) {
    test::ProgramFolder folder;
    int status = -1;
    {
        Stage stage = accessible_stage();
        write_config(folder, stage, accessible_profile());
        const std::string tree = setup(folder, {"tree"}, status);
        EXPECT_EQ(status, 0) << tree;
        for (const char* line :
             {R"(button (push button) "Set a status" at )", R"(-> {"role":"button","name":"Set a status"})",
              R"(text (text) "Status" at )", R"(-> {"role":"text","name":"Status"})",
              R"(-> {"role":"button","name":"Save","id":"save-button"})"})
            EXPECT_NE(tree.find(line), std::string::npos) << line << "\n" << tree;
        const std::string check = setup(folder, {"check", "--picture", (folder.root / "check.png").string()}, status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_NE(check.find("Accessibility tree: reached"), std::string::npos) << check;
        EXPECT_NE(check.find(R"(1 icon: accessible {"role":"button","name":"Set a status"}, found by role, name: )"
                             R"(button (push button) "Set a status" at )"),
                  std::string::npos)
            << check;
        EXPECT_NE(check.find(R"(3 save: accessible {"name":"Save","id":"save-button"}, found by name, id:)"),
                  std::string::npos)
            << check;
        // What a run with act_without_input would do with each.
        EXPECT_NE(check.find(R"(without input: yes, by its action "click")"), std::string::npos) << check;
        EXPECT_NE(check.find("without input: yes, its text is set through the tree"), std::string::npos) << check;
        EXPECT_NE(check.find("act_without_input = false  (not set: false)"), std::string::npos) << check;
        EXPECT_EQ(stage.events(), "") << "the tool clicked";
    }
    Stage hidden({}, [](Stage&) { test::publish_accessibility_bus(); });
    write_config(folder, hidden, accessible_profile());
    const std::string tree = setup(folder, {"tree"}, status);
    EXPECT_EQ(status, 2) << tree;
    EXPECT_NE(tree.find("NO_AT_BRIDGE=1"), std::string::npos) << tree;
    const std::string check = setup(folder, {"check", "--picture", (folder.root / "check.png").string()}, status);
    EXPECT_EQ(status, 3) << check;
    EXPECT_NE(check.find("NO_AT_BRIDGE=1"), std::string::npos) << check;
}

namespace {

// Another toolkit's window as the messenger, under a process name of its own.
struct OtherToolkit {
    const char* name;
    // Starts it; the process name the run waits for.
    std::function<std::string(test::XDesktop&, const fs::path& dir)> start;
    std::string window_title;
    // What the window received, once the run is over.
    std::function<std::string(const fs::path& dir)> saved;
    bool field_takes_text;  // its text can be set through the tree
};

std::string title_saved(const fs::path&) {
    std::string listing;
    test::run_tool({"wmctrl", "-l"}, &listing);
    const auto at = listing.find("Saved: ");
    return at == std::string::npos ? "" : listing.substr(at + 7, listing.find('\n', at) - at - 7);
}

const OtherToolkit OTHER_TOOLKITS[] = {
    {"Qt",
     [](test::XDesktop& d, const fs::path& dir) {
         const std::string process = "chat-" + dir.filename().string().substr(11, 6);
         fs::create_symlink(SA_QT_STANDIN, dir / process);
         d.spawn({(dir / process).string(), dir.string(), test::title});
         return process;
     },
     "TeamChat", [](const fs::path& dir) { return test::read_file(dir / "saved"); }, true},
    // GTK 4 (4.8): SHOWING on its windows alone, extents from the window's corner.
    {"GTK 4",
     [](test::XDesktop& d, const fs::path& dir) {
         const std::string process = "chat-" + dir.filename().string().substr(11, 6);
         test::start_gtk4(d, dir, process, test::title);
         return process;
     },
     "TeamChat", [](const fs::path& dir) { return test::read_file(dir / "saved"); }, true},
    // The engine of Electron programs, its page's tree shown with the flag; the page tells what it
    // saved in its title.
    {"Chromium",
     // Under its own name: it starts itself again for its other processes, under that name.
     [](test::XDesktop& d, const fs::path& dir) {
         test::start_chromium(d, dir, true);
         return std::string("chromium");
     },
     "WebChat", title_saved, false},
};

void PrintTo(const OtherToolkit& t, std::ostream* os) { *os << t.name; }

class OtherToolkitRun : public testing::TestWithParam<OtherToolkit> {
protected:
    test::XDesktop desktop;
    fs::path dir = test::make_temp_dir("sa-toolkit-");

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Starts the toolkit's window and runs the program against it with this profile; the log.
    std::string run_against(json profile) {
        const OtherToolkit& t = GetParam();
        test::publish_accessibility_bus();
        const std::string process = t.start(desktop, dir);
        std::string listing;
        for (int i = 0; i < 100 && listing.find(t.window_title) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            test::run_tool({"wmctrl", "-l"}, &listing);
        }
        if (listing.find(t.window_title) == std::string::npos) ADD_FAILURE() << listing;
        // The program joins the tree a moment after its window shows, as at a log-in's pause.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        test::ProgramFolder folder;
        json config = json::object();
        config["_app"] = {{"proc_name_linux", process}, {"window_title_linux", t.window_title}};
        // Neither exposes the toolkit's accessible id of a button: the save button by its name.
        profile["save_button_accessible"] = {{"role", "button"}, {"name", "Save"}};
        config["default"] = profile;
        folder.write("config.json", config.dump(2));
        const auto start = std::chrono::steady_clock::now();
        const test::RunResult r = folder.run(
            {.own_network = false, .stop_at_log_text = std::nullopt, .limit = std::chrono::seconds(60), .program = {}});
        // The sequence's own waits are a few seconds; each lookup ends within its second.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 15);
        std::string log;
        for (const auto& l : r.log) log += test::strip_time(l) + "\n";
        return log;
    }

    // What the window saved: a press through the tree is carried out after its call returns
    // (Qt queues it), and a page's title changes after its script ran.
    std::string saved() const {
        std::string s = GetParam().saved(dir);
        for (int i = 0; i < 50 && s != status_text; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s = GetParam().saved(dir);
        }
        return s;
    }
};

TEST_P(OtherToolkitRun, SavesTheStatusByTheControlsNames) {
    const std::string log = run_against(accessible_profile());
    EXPECT_EQ(saved(), status_text) << log;
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
}

// Qt's field takes its text through the tree; a web page's input does not, and is typed into.
TEST_P(OtherToolkitRun, ActsWithoutInputWhereTheTreeLetsIt) {
    const OtherToolkit& t = GetParam();
    json profile = accessible_profile();
    profile["act_without_input"] = true;
    const std::string log = run_against(profile);
    EXPECT_EQ(saved(), status_text) << log;
    EXPECT_NE(log.find("[INFO] Действия через дерево доступности"), std::string::npos) << log;
    const std::string warning = std::string("[WARNING] Элемент ") + json::parse(field_value).dump() +
                                " не принимает текст через дерево доступности: ";
    if (t.field_takes_text) {
        EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
        EXPECT_EQ(test::read_file(dir / "input"), "") << "the window received input";
    } else {
        EXPECT_NE(log.find(warning), std::string::npos) << log;
        EXPECT_EQ(log.find("[WARNING]"), log.rfind("[WARNING]")) << "one step by input: " << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkits, OtherToolkitRun, testing::ValuesIn(OTHER_TOOLKITS), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

}  // namespace

// `tree` lists a GTK 4 window's controls as showing, at their place on the screen.
TEST(AccessibleSetup, TreeListsGtk4ControlsAsShowingOnTheScreen) {
    test::XDesktop desktop;
    const fs::path dir = test::make_temp_dir("sa-toolkit-");
    test::publish_accessibility_bus();
    const std::string process = "chat-" + dir.filename().string().substr(11, 6);
    test::start_gtk4(desktop, dir, process, test::title);
    const auto inside = test::standin_geometry(dir);
    ASSERT_TRUE(inside.count("save")) << "the GTK 4 stand-in did not come up";
    const auto corner = test::x_window_corner(test::title);
    test::ProgramFolder folder;
    json config = json::object();
    config["_app"] = {{"proc_name_linux", process}, {"window_title_linux", "TeamChat"}};
    config["default"] = accessible_profile();
    folder.write("config.json", config.dump(2));
    std::string tree;
    int status = -1;
    for (int i = 0; i < 50 && tree.find(R"("Save" at )") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        tree = setup(folder, {"tree"}, status);
    }
    EXPECT_EQ(status, 0) << tree;
    for (const auto& [box, line] : {std::pair{"icon", R"(button (push button) "Set a status" at )"},
                                    {"field", R"(text (text) "Status" at )"},
                                    {"save", R"(button (push button) "Save" at )"}}) {
        SCOPED_TRACE(line);
        const auto at = tree.find(line);
        ASSERT_NE(at, std::string::npos) << tree;
        const std::string rest = tree.substr(at + std::strlen(line), tree.find('\n', at) - at - std::strlen(line));
        EXPECT_EQ(rest.find("not showing"), std::string::npos) << rest;
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(rest.c_str(), "%d, %d %dx%d", &x, &y, &w, &h), 4) << rest;
        const test::Box& b = inside.at(box);
        EXPECT_NEAR(x + w / 2.0, corner[0] + b[0] + b[2] / 2.0, 2) << rest;
        EXPECT_NEAR(y + h / 2.0, corner[1] + b[1] + b[3] / 2.0, 2) << rest;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

namespace {

// A Wayland desktop with no X display at all: what the messenger offers is its tree only.
struct WaylandClient {
    const char* name;
    const char* program;
    std::vector<std::pair<std::string, std::string>> env;
};

const WaylandClient WAYLAND_CLIENTS[] = {
    {"GTK", SA_STANDIN, {{"GDK_BACKEND", "wayland"}}},
    {"Qt", SA_QT_STANDIN, {{"QT_QPA_PLATFORM", "wayland"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}}},
};

const std::string wayland_info =
    "[INFO] Окно мессенджера недоступно через X (сеанс Wayland): действия через дерево доступности, без мыши, "
    "клавиатуры и буфера обмена.";

// What the sequence logged in a run with no X display.
std::vector<std::string> run_without_x(const test::Weston& weston, const std::string& process, const json& profile) {
    test::ProgramFolder folder;
    json config = json::object();
    config["_app"] = {{"proc_name_linux", process}, {"window_title_linux", "TeamChat"}};
    config["default"] = profile;
    folder.write("config.json", config.dump(2));
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", weston.socket, 1);
    const test::RunResult r = folder.run(
        {.own_network = false, .stop_at_log_text = std::nullopt, .limit = std::chrono::seconds(60), .program = {}});
    ::unsetenv("WAYLAND_DISPLAY");
    if (display) ::setenv("DISPLAY", kept.c_str(), 1);
    return sequence_lines(r);
}

std::string wait_for_file(const fs::path& path, const std::string& wanted) {
    std::string s = test::read_file(path);
    for (int i = 0; i < 50 && s != wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s = test::read_file(path);
    }
    return s;
}

}  // namespace

TEST(WaylandRun, WithoutAnXDisplayTheControlsAreReachedThroughTheTreeAlone) {
    test::Weston weston(false);
    ASSERT_TRUE(weston.running()) << "weston did not start";
    for (const WaylandClient& c : WAYLAND_CLIENTS) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test::make_temp_dir("sa-wayland-");
        const std::string process = "chat-" + dir.filename().string().substr(11, 6);
        fs::create_symlink(c.program, dir / process);
        weston.spawn({(dir / process).string(), dir.string(), "TeamChat"}, c.env);
        for (int i = 0; i < 100 && test::read_file(dir / "geometry").find("ready") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_NE(test::read_file(dir / "geometry").find("ready"), std::string::npos) << "no window";
        std::this_thread::sleep_for(std::chrono::seconds(2));

        // Qt does not expose a button's accessible id: the save button by its role and name.
        json profile = accessible_profile();
        profile["save_button_accessible"] = {{"role", "button"}, {"name", "Save"}};
        const auto log = run_without_x(weston, process, profile);
        EXPECT_EQ(wait_for_file(dir / "saved", status_text), status_text) << joined(log);
        EXPECT_EQ(log, (std::vector<std::string>{wayland_info, "[INFO] Статус установлен: " + status_text}));
        EXPECT_EQ(test::read_file(dir / "input"), "");

        // A target only input could reach: nothing is attempted.
        if (std::string(c.name) == "GTK") {
            fs::remove(dir / "saved");
            fs::remove(dir / "events");
            json p = accessible_profile();
            p.erase("icon_accessible");
            p["icon_position"] = {40, 40};
            const auto positions = run_without_x(weston, process, p);
            ASSERT_EQ(positions.size(), 2u) << joined(positions);
            EXPECT_EQ(positions[0],
                      "[WARNING] Сеанс Wayland без X-сервера: щелчки, клавиши и снимок экрана недоступны. "
                      "Мессенджером можно управлять только через дерево доступности: задайте все три цели ключами "
                      "*_accessible.");
            EXPECT_EQ(positions[1], "[ERROR] Непредвиденная ошибка: X-сервер не назван: переменная DISPLAY не задана");
            EXPECT_EQ(test::read_file(dir / "events"), "");
            EXPECT_FALSE(fs::exists(dir / "saved"));
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

// Under XWayland the X display is there, but a Wayland program's window is not in it.
TEST(WaylandRun, UnderXWaylandAWaylandProgramIsReachedThroughTheTreeAlone) {
    test::Weston weston(true);
    ASSERT_FALSE(weston.display.empty()) << "weston did not start XWayland";
    const fs::path dir = test::make_temp_dir("sa-wayland-");
    const std::string process = "chat-" + dir.filename().string().substr(11, 6);
    fs::create_symlink(SA_STANDIN, dir / process);
    weston.spawn({(dir / process).string(), dir.string(), "TeamChat"}, {{"GDK_BACKEND", "wayland"}});
    for (int i = 0; i < 100 && test::read_file(dir / "geometry").find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(test::read_file(dir / "geometry").find("ready"), std::string::npos) << "no window";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    test::ProgramFolder folder;
    json config = json::object();
    config["_app"] = {{"proc_name_linux", process}, {"window_title_linux", "TeamChat"}};
    config["default"] = accessible_profile();
    folder.write("config.json", config.dump(2));
    const test::RunResult r = folder.run(
        {.own_network = false, .stop_at_log_text = std::nullopt, .limit = std::chrono::seconds(60), .program = {}});
    std::string log;
    for (const auto& l : r.log) log += test::strip_time(l) + "\n";
    EXPECT_EQ(wait_for_file(dir / "saved", status_text), status_text) << log;
    EXPECT_NE(log.find(wayland_info), std::string::npos) << log;
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

namespace {

// A process of another user (nobody) under `name`, as on a shared machine: `sleep` run through
// a link of that name, so the process table lists it by that name.
struct ForeignProcess {
    ForeignProcess(test::XDesktop& desktop, const std::string& name) {
        dir = fs::path("/tmp") / ("sa-foreign-" + name);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::create_symlink("/bin/sleep", dir / name);
        pid = desktop.spawn(
            {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", (dir / name).string(), "120"});
        for (int i = 0; i < 250 && test::read_file("/proc/" + std::to_string(pid) + "/comm") != name + "\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~ForeignProcess() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    pid_t pid = -1;
};

// The stand-in's process name, as the stage gives it, known before it starts.
std::string standin_name(const Stage& s) {
    return "chat-" + s.dir.filename().string().substr(std::string("sa-standin-").size());
}

}  // namespace

// Another user's process of the messenger's name, started first (a shared machine, a terminal
// server), is never taken for the messenger: the run drives the user's own, and without it waits.
TEST(AccessibleRun, AnotherUsersProcessOfTheNameIsNeverTheMessenger) {
    test::ProgramFolder folder;
    {
        std::optional<ForeignProcess> foreign;
        Stage stage({},
                    [&](Stage& s) {
                        test::publish_accessibility_bus();
                        foreign.emplace(s.desktop, standin_name(s));
                    },
                    {true, {}});
        ASSERT_LT(foreign->pid, stage.pid) << "the other user's process comes first in the process table";
        const auto log = run(folder, stage, accessible_profile());
        EXPECT_EQ(stage.saved(), status_text) << joined(log);
        EXPECT_EQ(stage.events(), "icon\nsave\n");
    }
    // The user's own messenger not started yet: the run waits for it.
    test::XDesktop desktop;
    const std::string name = "chat-alone" + std::to_string(::getpid() % 10000);
    ForeignProcess foreign(desktop, name);
    json config = json::object();
    config["_app"] = {{"proc_name_linux", name}, {"window_title_linux", "TeamChat"}};
    config["default"] = accessible_profile();
    folder.write("config.json", config.dump(2));
    const test::RunResult r = folder.run({.own_network = false,
                                          .stop_at_log_text = std::nullopt,
                                          .limit = std::chrono::seconds(5),
                                          .program = std::nullopt});
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(test::strip_time(r.log.back()), "[INFO] Ожидание процесса: " + name) << "still waiting when stopped";
}
