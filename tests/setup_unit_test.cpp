// The setup tool's `check` over a recorded desktop with a screen in memory: it reports the
// choice the program would make, finds image targets on the captured screen, and never acts on
// the desktop.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "config/json.hpp"
#include "support/memory_screen.hpp"
#include "support/recording_desktop.hpp"
#include "support/temp_dir.hpp"
#include "screen/opencv_module.hpp"
#include "status_automation_setup/inspect.hpp"
#include "status_automation_setup/picture.hpp"
#include "status_automation_setup/session.hpp"

// OpenCV 4.6's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;

struct SetupCheck : ::testing::Test {
    void SetUp() override {
        folder = test::make_temp_dir("sa-setup-");
        rec.screen = test::busy_screen(640, 400, 11);
        rec.monitors = {{0, 0, 640, 400}};
        test::write_ppm(folder / "field.ppm", *rec.screen, 300, 200, 40, 30);
    }
    void TearDown() override { fs::remove_all(folder); }

    int check(const std::string& config, const std::string& profile, std::string& out) {
        std::ofstream(folder / "config.json") << config;
        std::ostringstream text;
        const int status = sa::setup::run_tool({"check", "--config", (folder / "config.json").string(), "--profile",
                                                profile, "--picture", (folder / "check.png").string()},
                                               desktop ? *desktop : rec.desktop(), text);
        out = text.str();
        return status;
    }

    fs::path folder;
    test::RecordingDesktop rec;
    std::optional<sa::Desktop> desktop;  // another than the record's own
};

constexpr const char* config = R"({
  "_app": {"proc_name_linux": "no-such-messenger", "proc_name_windows": "no-such-messenger.exe",
           "window_title": "No Such Window"},
  "10.99.99": {"message": "rejected: no save button", "icon_position": [10, 10], "status_image": "field.ppm"},
  "default": {"message": "x", "icon_position": [10, 10], "status_image": "field.ppm",
              "save_button_position": [600, 380]}
})";

TEST_F(SetupCheck, ReportsTheChoiceAndFindsImagesWithoutActing) {
    std::string out;
    EXPECT_EQ(check(config, "default", out), sa::setup::all_resolved) << out;
    EXPECT_NE(out.find("  default: used when no network key gives a profile, accepted"), std::string::npos) << out;
    // Without a window rectangle the offsets are screen points; the field's cut is found where it was made.
    EXPECT_NE(out.find("2 field: image field.ppm; best match at 300, 200 40x30, scale 100 %, score 1.000"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("click at (320, 215)"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(folder / "check.png"));
    EXPECT_EQ(rec.captures, 1) << "one capture serves every target and the picture";
    EXPECT_TRUE(rec.actions.empty()) << "the tool acted on the desktop: " << rec.actions.front();
}

TEST_F(SetupCheck, ARejectedBlockShowsTheLineTheProgramLogs) {
    std::string out;
    EXPECT_EQ(check(config, "10.99.99", out), sa::setup::not_resolved) << out;
    EXPECT_NE(
        out.find("  10.99.99: does not match this machine, rejected\n      the program logs: [ERROR] В конфиге для "
                 "10.99.99 (или в _app) укажите save_button_image или save_button_position или "
                 "save_button_position_rel"),
        std::string::npos)
        << out;
    EXPECT_TRUE(rec.actions.empty());
}

// What `check` must predict as a failed run (exit 3, with the reason) though every target
// converts: the click the run would refuse, the corner the fail-safe stops in, a negative pause.
struct Unrunnable {
    const char* name;
    const char* icon_position;
    const char* pause;
    const char* reason;
    std::vector<sa::WindowRect> monitors = {{0, 0, 640, 400}};
};

// Two monitors side by side on the 640x400 screen, the right one shorter: below it, the screen
// has pixels that no monitor shows.
const std::vector<sa::WindowRect> two_monitors = {{0, 0, 400, 400}, {400, 0, 240, 200}};

void PrintTo(const Unrunnable& c, std::ostream* os) { *os << c.name; }

class CheckPredictsAFailedRun : public SetupCheck, public ::testing::WithParamInterface<Unrunnable> {};

TEST_P(CheckPredictsAFailedRun, WithExitThreeAndTheReason) {
    const Unrunnable& c = GetParam();
    rec.monitors = c.monitors;
    const std::string profile =
        std::string(
            R"({"_app": {"proc_name": "no-such-messenger", "window_title": "No Such Window"}, "default": {"message": "x",
        "pause": )") +
        c.pause + R"(, "icon_position": )" + c.icon_position +
        R"(, "status_position": [300, 200], "save_button_position": [600, 380]}})";
    std::string out;
    EXPECT_EQ(check(profile, "default", out), sa::setup::not_resolved) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_TRUE(rec.actions.empty());
}

// The screen is 640x400 at 0, 0; without a window the offsets are screen points.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPredictsAFailedRun,
    ::testing::Values(
        Unrunnable{"RightOfTheScreen", "[640, 10]", "0",
                   "1 icon: offset [640, 10] (no window rectangle: taken as screen coordinates); does not resolve: the "
                   "click point (640, 10) is off the screen (0, 0 "
                   "640x400)"},
        Unrunnable{"AboveTheScreen", "[10, -1]", "0", "the click point (10, -1) is off the screen"},
        Unrunnable{"RoundedOffTheScreen", "[639.5, 10]", "0", "the click point (640, 10) is off the screen"},
        Unrunnable{"TopLeftCorner", "[0, 0]", "0",
                   "the click point (0, 0) is in a corner of the monitor 0, 0 640x400: the fail-safe would stop the "
                   "next action there"},
        Unrunnable{"BottomRightCorner", "[637, 397]", "0", "the click point (637, 397) is in a corner of the monitor"},
        Unrunnable{"TopRightCorner", "[639, 2]", "0", "the click point (639, 2) is in a corner of the monitor"},
        // A monitor that leaves out part of the screen: the screen's own corners still count.
        Unrunnable{"CornerOfTheScreenOnly",
                   "[1, 398]",
                   "0",
                   "the click point (1, 398) is in a corner of the screen: the fail-safe would stop the next action "
                   "there",
                   {{0, 0, 640, 405}}},
        Unrunnable{"BelowTheShorterMonitor", "[500, 300]", "0",
                   "1 icon: offset [500, 300] (no window rectangle: taken as screen coordinates); does not resolve: "
                   "the click point (500, 300) lies on no monitor (0, 0 400x400; 400, 0 240x200): the screen shows "
                   "nothing there",
                   two_monitors},
        Unrunnable{"InnerCornerOfTheWiderMonitor", "[398, 1]", "0",
                   "the click point (398, 1) is in a corner of the monitor 0, 0 400x400", two_monitors},
        Unrunnable{"InnerCornerOfTheShorterMonitor", "[401, 198]", "0",
                   "the click point (401, 198) is in a corner of the monitor 400, 0 240x200", two_monitors},
        Unrunnable{"NegativePause", "[10, 10]", "-5",
                   "Pause: -5 s is negative: a run would stop with an error before it waits for the process."}),
    [](const auto& info) { return std::string(info.param.name); });

// Off the monitors the picture would be black where the click lands: no cross is drawn there,
// while the cross of a point in a monitor's corner is.
TEST_F(SetupCheck, NoCrossIsDrawnWhereNoMonitorShows) {
    rec.monitors = two_monitors;
    std::string out;
    EXPECT_EQ(
        check(
            R"({"_app": {"proc_name": "no-such-messenger", "window_title": "No Such Window"}, "default": {"message": "x", "pause": 0,
        "icon_position": [500, 300], "status_position": [398, 1], "save_button_position": [100, 100]}})",
            "default", out),
        sa::setup::not_resolved)
        << out;
    std::smatch area;
    ASSERT_TRUE(std::regex_search(out, area, std::regex(R"(screen area (\d+), (\d+) )"))) << out;
    const cv::Mat picture = cv::imread((folder / "check.png").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    const cv::Point origin(std::stoi(area[1]), std::stoi(area[2]));
    const cv::Vec3b cross(sa::setup::cross_bgr[0], sa::setup::cross_bgr[1], sa::setup::cross_bgr[2]);
    const cv::Point off = cv::Point(500, 300) - origin;
    if (cv::Rect(0, 0, picture.cols, picture.rows).contains(off)) {
        EXPECT_NE(picture.at<cv::Vec3b>(off), cross);
    }
    EXPECT_EQ(picture.at<cv::Vec3b>(cv::Point(398, 1) - origin), cross);
    EXPECT_EQ(picture.at<cv::Vec3b>(cv::Point(100, 100) - origin), cross);
}

// Monitors the desktop cannot list: said, and the points are checked against the screen as before.
TEST_F(SetupCheck, MonitorsNotKnownAreSaidAndTheScreenServes) {
    desktop = rec.desktop();
    desktop->monitors = [] { return sa::platform::Monitors{false, "XRRGetMonitors: the server has no RandR", {}}; };
    std::string out;
    EXPECT_EQ(
        check(
            R"({"_app": {"proc_name": "no-such-messenger", "window_title": "No Such Window"}, "default": {"message": "x", "pause": 0,
        "icon_position": [500, 300], "status_position": [398, 1], "save_button_position": [100, 100]}})",
            "default", out),
        sa::setup::all_resolved)
        << out;
    EXPECT_NE(out.find("Monitors: not known (XRRGetMonitors: the server has no RandR): click points are checked "
                       "against the screen only\n"),
              std::string::npos)
        << out;
}

TEST_F(SetupCheck, APointBesideTheCornersResolves) {
    std::string out;
    EXPECT_EQ(
        check(
            R"({"_app": {"proc_name": "no-such-messenger", "window_title": "No Such Window"}, "default": {"message": "x", "pause": 0,
        "icon_position": [3, 0], "status_position": [636, 399], "save_button_position": [0, 396]}})",
            "default", out),
        sa::setup::all_resolved)
        << out;
}

}  // namespace

namespace {

sa::platform::AccessibleElement control(std::string role, std::string name, std::string id, int handle) {
    sa::platform::AccessibleElement e;
    e.role = std::move(role);
    e.toolkit_role = "push button";
    e.name = std::move(name);
    e.id = std::move(id);
    e.extents = {300, 100 * handle, 20, 10};
    e.showing = true;
    e.handle = handle;
    return e;
}

}  // namespace

TEST_F(SetupCheck, AccessibleTargetsShowTheElementOrWhatTheRunFallsBackTo) {
    // The tool's own process stands in for the messenger, so that it runs.
    rec.trees = {
        {true, {}, {}, {control("button", "Set a status", "", 1), control("text", "Status", "", 2)}, false, {}}};
    std::string out;
    const int status = check(
        R"({"_app": {"proc_name": "setup_tests", "proc_name_windows": "setup_tests.exe", "window_title": "No Such Window"},
        "default": {"message": "x", "icon_accessible": {"name": "set a status"},
                    "status_accessible": {"role": "text"},
                    "save_button_accessible": {"name": "Save"}, "save_button_position": [600, 380]}})",
        "default", out);
    EXPECT_EQ(status, sa::setup::all_resolved) << out;
    EXPECT_NE(out.find("Accessibility tree: reached"), std::string::npos) << out;
    EXPECT_NE(out.find("1 icon: accessible {\"name\":\"set a status\"}, found by name: button (push button) \"Set a "
                       "status\" at 300, 100 20x10; click at (310, 105)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("2 field: accessible {\"role\":\"text\"}, found by role:"), std::string::npos) << out;
    // The tree's answer is the program's, in its words: quoted as the line it would log.
    EXPECT_NE(out.find("3 save: accessible {\"name\":\"Save\"} not in the tree now, so a run would fall back to the "
                       "offset [600, 380] (no window rectangle: taken as screen coordinates); click at (600, 380)\n"
                       "     the program would log: [WARNING] Элемент "
                       "{\"name\":\"Save\"} не найден в дереве доступности: в окнах мессенджера нет такого "
                       "показанного элемента\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(rec.reached, 1);
    // The save button not in the tree yet, the icon is pressed as a run would press it: the window
    // brought to the front, then a click only where the run's checks let it go. Another program's
    // window is on top there, so nothing is clicked.
    EXPECT_EQ(rec.actions, std::vector<std::string>{"focus No Such Window"});
    EXPECT_NE(out.find("  did not press the icon at (310, 105), as a run would not: the window on top there is "
                       "\"TeamChat\" (PID 42), not the messenger's\n"),
              std::string::npos)
        << out;

    // A tree that cannot be reached, and nothing else to fall back to: the run would stop there.
    rec.tree_unreachable = "шина доступности не отвечает";
    EXPECT_EQ(
        check(
            R"({"_app": {"proc_name": "setup_tests", "proc_name_windows": "setup_tests.exe", "window_title": "W"}, "default": {"message": "x",
        "icon_accessible": {"name": "Set a status"}, "status_position": [300, 200], "save_button_position": [600, 380]}})",
            "default", out),
        sa::setup::not_resolved);
    EXPECT_NE(out.find("1 icon: accessible {\"name\":\"Set a status\"}; does not resolve: not in the tree now\n"
                       "     the program would log: [WARNING] Элемент {\"name\":\"Set a status\"} не найден в дереве "
                       "доступности: шина доступности не отвечает\n"
                       "     the program would log: [ERROR] Не найден элемент иконки: {\"name\":\"Set a status\"}\n"),
              std::string::npos)
        << out;
}

TEST(TreeListing, SuggestsTheValueThatFindsExactlyThatControl) {
    std::vector<sa::platform::AccessibleElement> tree = {
        control("button", "Save", "", 1), control("button", "save", "", 2),  control("button", "Save", "", 3),
        control("text", "", "", 4),       control("text", "", "", 5),        control("button", "", "save-button", 6),
        control("", "Panel", "", 7),      control("label", "Hidden", "", 8),
    };
    tree[7].showing = false;
    const char* expected[] = {
        R"({"role":"button","name":"Save"})",
        R"({"role":"button","name":"save"})",
        R"({"role":"button","name":"Save","index":1})",
        R"({"role":"text"})",
        R"({"role":"text","index":1})",
        R"({"role":"button","id":"save-button"})",
        nullptr,  // a role no target names
        nullptr,  // not showing
    };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        SCOPED_TRACE(i);
        const auto value = sa::setup::suggested_value(tree, i);
        EXPECT_EQ(value.value_or("(none)"), expected[i] ? expected[i] : "(none)");
    }
}

// `cut` records the resolution the messenger is drawn at; the search expects a template cut at
// 144 DPI drawn two thirds as large on a screen at 96, and finds it there.
TEST(TemplateResolution, ACutAt144DpiIsFoundOnAScreenAt96) {
    const fs::path folder = test::make_temp_dir("sa-dpi-");
    const sa::platform::ScreenImage at_96 = test::busy_screen(640, 400, 5);
    cv::Mat small(at_96.height, at_96.width, CV_8UC4, const_cast<std::uint8_t*>(at_96.bgra.data())), large;
    cv::resize(small, large, cv::Size(), 1.5, 1.5, cv::INTER_CUBIC);
    sa::platform::ScreenImage at_144{large.cols, large.rows, 0, 0, {}};
    at_144.bgra.assign(large.data, large.data + large.total() * 4);
    bool replaced = false;
    std::string error;
    // The control at (300, 200) 60x45 on the screen at 96 DPI.
    ASSERT_TRUE(sa::setup::write_png(folder / "cut.png", at_144, {450, 300, 90, 68}, replaced, error, 144.0)) << error;
    ASSERT_TRUE(sa::setup::write_png(folder / "plain.png", at_144, {450, 300, 90, 68}, replaced, error)) << error;

    const sa_cv_api* api = sa::opencv_api(error);
    ASSERT_NE(api, nullptr) << error;
    for (const auto& [name, dpi] : {std::pair{"cut.png", 144.0}, {"plain.png", 0.0}}) {
        char err[512] = "";
        sa_cv_template* t = api->read_template((folder / name).string().c_str(), err, sizeof err);
        ASSERT_NE(t, nullptr) << err;
        EXPECT_EQ(api->template_dpi(t), dpi) << name;
        api->free_template(t);
    }
    const sa::setup::ImageMatch m = sa::setup::match_image(folder / "cut.png", 0.8, at_96, std::nullopt, 96.0);
    ASSERT_TRUE(m.found) << m.error << " best score " << m.score;
    EXPECT_NEAR(m.scale, 2.0 / 3, 1e-6);
    EXPECT_NEAR(m.box->left + m.box->width / 2.0, 330, 2);
    EXPECT_NEAR(m.box->top + m.box->height / 2.0, 222.5, 2);
    fs::remove_all(folder);
}

// Two showing controls that the accessible value fits, and no index: `check` says which one a run
// takes and how to choose; an index, even 0, is a choice, and nothing is said.
TEST_F(SetupCheck, SaysWhenMoreThanOneShowingControlMatches) {
    rec.trees = {{true, {}, {}, {control("button", "Save", "", 1), control("button", "Save", "", 2)}, false, {}}};
    const auto config = [](const std::string& save) {
        return R"({"_app": {"proc_name": "setup_tests", "proc_name_windows": "setup_tests.exe", "window_title": "W"},
            "default": {"message": "x", "icon_position": [10, 10], "status_position": [300, 200],
                        "save_button_accessible": )" +
               save + "}}";
    };
    const char* said = "     2 showing elements match; the first in tree order is used — add \"index\" to choose\n";
    const struct {
        const char* value;
        bool says;
        const char* click;
    } cases[] = {
        {R"({"name": "Save"})", true, "click at (310, 105)"},
        {R"({"name": "Save", "index": 0})", false, "click at (310, 105)"},
        {R"({"name": "Save", "index": 1})", false, "click at (310, 205)"},
        {R"({"role": "button", "name": "save"})", true, "click at (310, 105)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string out;
        EXPECT_EQ(check(config(c.value), "default", out), sa::setup::all_resolved) << out;
        EXPECT_EQ(out.find(said) != std::string::npos, c.says) << out;
        EXPECT_NE(out.find(c.click), std::string::npos) << out;
    }
}

// The program's Russian reasons stand on lines of their own, as the lines it would log; the
// report's sentences around them stay English.
TEST_F(SetupCheck, QuotesTheProgramsReasonsAsItsLogLines) {
    const struct {
        const char* name;
        const char* profile;
        const char* says;
    } cases[] = {
        {"AccessibleValueOfAnotherShape",
         R"("icon_accessible": "Set a status", "status_position": [300, 200], "save_button_position": [600, 380])",
         "1 icon: accessible \"Set a status\"; does not resolve: the value cannot be used\n     the program would log: "
         "[ERROR] Непредвиденная ошибка: "},
        {"PositionNotAnArray",
         R"("icon_position": "left", "status_position": [300, 200], "save_button_position": [600, 380])",
         "1 icon: offset that does not convert; does not resolve: the position cannot be used\n     the program would "
         "log: [ERROR] Непредвиденная ошибка: координаты клика должны быть массивом, получено: \"left\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(check(std::string(R"({"_app": {"proc_name": "no-such-messenger", "window_title": "W"},
            "default": {"message": "x", )") +
                            c.profile + "}}",
                        "default", out),
                  sa::setup::not_resolved)
            << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

// Text from outside on its way to a terminal: no control, C1 control, bidirectional control or
// separator arrives raw, in a value or anywhere in a report's line; the report's line ends stay.
TEST(SetupText, TextFromOutsideCannotDriveATerminal) {
    const struct {
        const char* name;
        std::string in, shown, quoted;
    } cases[] = {
        {"plain", "Сохранить 💾", "Сохранить 💾", "\"Сохранить 💾\""},
        {"escape sequence", "\x1b]0;x\x07", "\\x1b]0;x\\x07", "\"\\u001b]0;x\\u0007\""},
        {"C1 CSI and OSC", "a\u009b31mb\u009dc", "a\\u009b31mb\\u009dc", "\"a\\u009b31mb\\u009dc\""},
        {"override and isolate", "\u202egpj.exe\u2066", "\\u202egpj.exe\\u2066", "\"\\u202egpj.exe\\u2066\""},
        {"marks", "\u200e\u200f\u061c", "\\u200e\\u200f\\u061c", "\"\\u200e\\u200f\\u061c\""},
        {"separators and line ends", "a\u2028b\nc\r", "a\\u2028b\\nc\\r", "\"a\\u2028b\\nc\\r\""},
        {"not UTF-8", "\xff\x9b", "??", "\"??\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sa::setup::shown(c.in), c.shown);
        EXPECT_EQ(sa::setup::quote_text(c.in), c.quoted);
        // A quoted value reads back as the value: it can be pasted into config.json.
        if (c.in == sa::to_valid_utf8(c.in)) {
            EXPECT_EQ(sa::json::parse(c.quoted).get<std::string>(), c.in);
        }
    }
    EXPECT_EQ(sa::setup::safe_lines("one \x1b[2J\ntwo \u009b\u2028\n\nlast"),
              "one \\x1b[2J\ntwo \\u009b\\u2028\n\nlast");
    EXPECT_EQ(sa::setup::would_log("WARNING", "Элемент «\x1b»\n", 2),
              "  the program would log: [WARNING] Элемент «\\x1b»\\n\n");
}

TEST(SetupText, WhatLiesOffTheMonitors) {
    using sa::WindowRect;
    const std::vector<WindowRect> two = {{0, 0, 1000, 900}, {1000, 0, 600, 600}};
    const struct {
        const char* name;
        WindowRect window;
        std::vector<WindowRect> monitors;
        std::string off;
    } cases[] = {
        {"on one", {100, 100, 400, 300}, two, "none"},
        {"across both", {900, 100, 400, 300}, two, "none"},
        {"below the shorter", {900, 500, 400, 200}, two, "1000, 600 300x100"},
        {"past the right edge", {1500, 100, 200, 100}, two, "1600, 100 100x100"},
        {"off both, above and to the right", {1500, -50, 200, 100}, two, "1500, -50 200x50; 1600, 0 100x50"},
        {"no monitors", {0, 0, 10, 10}, {}, "0, 0 10x10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sa::setup::rects_text(sa::setup::off_monitors(c.window, c.monitors)), c.off);
    }
}

TEST(TreeListing, SaysWhichNamesAreSharedWithinARole) {
    std::vector<sa::platform::AccessibleElement> tree = {
        control("button", "Save", "", 1), control("button", "Save", "a", 2), control("button", "save", "", 3),
        control("label", "Save", "", 4),  control("", "Panel", "", 5),       control("", "Panel", "", 6),
        control("text", "", "", 7),       control("text", "", "", 8),
    };
    tree[5].toolkit_role = "filler";
    EXPECT_EQ(sa::setup::shared_names(tree), (std::vector<std::size_t>{1, 1, 0, 0, 0, 0, 0, 0}));
}

// A name that is the user's data (a button named by the status a field holds, a label showing
// the nickname the profile's message is not) is said so, and the value by role and index alone
// finds that very control; a control's own name, and a field's label, stand.
TEST(TreeListing, MarksNamesThatAreUserData) {
    std::vector<sa::platform::AccessibleElement> tree = {
        control("button", "Set a status", "", 1), control("button", "На связи", "", 2),
        control("label", "Новый статус", "", 3), control("text", "На связи", "", 4)};
    tree[3].editable = true;
    const std::set<std::string> texts = {"На связи"};
    const struct {
        std::size_t at;
        const char* reason;
        const char* value;  // without the name, when it is user data
    } cases[] = {
        {0, "", nullptr},
        {1, "it is the text of a field", R"({"role":"button","index":1})"},
        {2, "it changes with the status (the profile's message)", R"({"role":"label"})"},
        {3, "", nullptr},  // the field itself: its name is its label
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(sa::setup::user_data_reason(tree[c.at], texts, "Новый статус"), c.reason);
        if (c.value) {
            EXPECT_EQ(sa::setup::value_without_name(tree, c.at).value_or("(none)"), c.value);
        }
    }
}

// The line cut prints for config.json names the key of the target the template serves.
TEST(TemplateKeys, EachTargetsNameGivesItsImageKey) {
    const struct {
        const char* name;
        const char* key;
    } cases[] = {{"icon", "icon_image"},        {"status", "status_image"},
                 {"field", "status_image"},     {"save_button", "save_button_image"},
                 {"save", "save_button_image"}, {"logo", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sa::setup::image_key_for(c.name).value_or("(none)"), c.key ? c.key : "(none)");
    }
}
