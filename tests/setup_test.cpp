// The setup tool on a throwaway X desktop against the GTK stand-in: what `check` says and draws,
// what `shot` and `cut` save, and that the stand-in receives nothing from any of them.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/waits.hpp"
#include "config/json.hpp"
#include "platform/capture.hpp"
#include "support/program_folder.hpp"
#include "support/standin_stage.hpp"
#include "support/x_proxy.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#pragma GCC diagnostic pop

#ifndef SA_SETUP
#error "SA_SETUP names the setup tool"
#endif

namespace {

namespace fs = std::filesystem;
using sa::json;
using test::Stage;

struct Tool {
    test::ProgramFolder folder;
    fs::path tool = folder.dir / "status_automation_setup";
    Tool() { fs::copy_file(SA_SETUP, tool); }

    int run(const std::vector<std::string>& args, std::string& out) const {
        std::vector<std::string> argv = {tool.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_tool(argv, &out);
    }
    void config(const Stage& stage, const json& profile, const std::string& key = "default") const {
        json c = json::object();
        c["_app"] = {{"proc_name_linux", stage.process_name}, {"window_title_linux", "TeamChat"}};
        c[key] = profile;
        folder.write("config.json", c.dump(2));
    }
};

json positions(const Stage& s) {
    const auto icon = s.centre("icon"), field = s.centre("field"), save = s.centre("save");
    return {{"message", "x"},
            {"pause", 0},
            {"icon_position", {icon[0], icon[1]}},
            {"status_position", {field[0], field[1]}},
            {"save_button_position", {save[0], save[1]}}};
}

// "click at (x, y)" of each target, in the order printed.
std::vector<cv::Point> click_points(const std::string& out) {
    std::vector<cv::Point> points;
    const std::regex click(R"(click at \((-?\d+), (-?\d+)\))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), click); it != std::sregex_iterator(); ++it)
        points.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return points;
}

// The screen area the picture covers, as printed.
cv::Point picture_origin(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(screen area (-?\d+), (-?\d+) )"))) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

void expect_untouched(const Stage& stage) {
    EXPECT_EQ(stage.events(), "");
    EXPECT_EQ(stage.saved(), std::nullopt);
}

// Another program's window whose title holds the window_title, opened first: `check` reports
// the messenger's own window, as a run finds it.
TEST(SetupTool, CheckReportsTheMessengersWindowNotAnotherWithTheTitle) {
    Stage stage({}, [](Stage& s) { s.open_other_window("Notes on TeamChat rollout", "notes"); });
    Tool t;
    t.config(stage, positions(stage));
    std::string out;
    EXPECT_EQ(t.run({"check", "--picture", (t.folder.root / "check.png").string()}, out), 0) << out;
    const auto& w = stage.window;
    EXPECT_NE(out.find("Window: found by its title at " + std::to_string(w[0]) + ", " + std::to_string(w[1]) + " " +
                       std::to_string(w[2]) + "x" + std::to_string(w[3]) + "\n"),
              std::string::npos)
        << out;
    expect_untouched(stage);
}

// A stopped X server: `check` gives up on it after wmctrl's limits and the display's wait, with
// status 2 and a line naming the display. Continued after a minute in any case, so that a tool
// that waits for ever ends this test too.
TEST(SetupTool, CheckOfAStoppedDisplayEndsAfterTheDisplayWait) {
    Stage stage;
    Tool t;
    t.config(stage, positions(stage));
    ::kill(stage.desktop.server, SIGSTOP);
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(stage.desktop.server, SIGCONT);
    });
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    const int status = t.run({"check", "--picture", (t.folder.root / "check.png").string()}, out);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    done = true;
    rescue.join();
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("Error: the X server " + stage.desktop.display + " did not answer for " +
                       std::to_string(int(sa::DISPLAY_WAIT_LIMIT)) + " s\n"),
              std::string::npos)
        << out;
    // Three wmctrl calls of 5 s at most, then the display's wait.
    EXPECT_LT(took.count(), 3 * 5 + sa::DISPLAY_WAIT_LIMIT + 10) << out;
    expect_untouched(stage);
}

// The display goes away in the middle of the tool's own X call (its connection cut at its first
// request; wmctrl's pass): status 2 and a line naming the display, as a run ends, not Xlib's
// word and status 1.
TEST(SetupTool, CheckWhoseDisplayGoesAwayMidCallEndsWithItsReason) {
    Stage stage;
    Tool t;
    t.config(stage, positions(stage));
    std::string out;
    int status = -1;
    std::string display;
    int cut = 0;
    {
        test::CuttingProxy proxy("status_automati");  // the tool, as /proc names it
        display = proxy.display;
        ::setenv("DISPLAY", proxy.display.c_str(), 1);
        status = t.run({"check", "--picture", (t.folder.root / "check.png").string()}, out);
        ::setenv("DISPLAY", stage.desktop.display.c_str(), 1);
        cut = proxy.cut;
    }
    EXPECT_GE(cut, 1);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("Window: found by its title at"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: the connection to the X server " + display + " was lost\n"), std::string::npos) << out;
    expect_untouched(stage);
}

TEST(SetupTool, CheckOfACorrectProfileDrawsEachClickPoint) {
    Stage stage;
    Tool t;
    fs::create_directories(t.folder.dir / "images");
    stage.cut("icon", t.folder.dir / "images/icon.ppm");
    json profile = positions(stage);
    profile["icon_image"] = "images/icon.ppm";
    t.config(stage, profile);
    const fs::path picture = t.folder.root / "check.png";
    std::string out;
    EXPECT_EQ(t.run({"check", "--picture", picture.string()}, out), 0) << out;
    EXPECT_NE(out.find("Window: found by its title at"), std::string::npos) << out;
    EXPECT_NE(out.find("1 icon: image images/icon.ppm; best match at"), std::string::npos) << out;
    EXPECT_NE(out.find("score 1.000 against 0.80"), std::string::npos) << out;
    EXPECT_NE(out.find("Process \"" + stage.process_name + "\": running, PID " + std::to_string(stage.pid)),
              std::string::npos)
        << out;

    const auto points = click_points(out);
    ASSERT_EQ(points.size(), 3u) << out;
    // Each point where the run would click it: the controls' centres on the screen.
    const auto& w = stage.inside.at("window");
    for (const auto& [i, name] : {std::pair{0, "icon"}, {1, "field"}, {2, "save"}}) {
        const auto& b = stage.inside.at(name);
        EXPECT_NEAR(points[i].x, w[0] + b[0] + b[2] / 2, 1) << name;
        EXPECT_NEAR(points[i].y, w[1] + b[1] + b[3] / 2, 1) << name;
    }
    const cv::Mat image = cv::imread(picture.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    const cv::Point origin = picture_origin(out);
    for (const cv::Point& p : points) {
        const cv::Vec3b pixel = image.at<cv::Vec3b>(p - origin);
        EXPECT_EQ(pixel, cv::Vec3b(255, 0, 255)) << "at " << p;
    }
    expect_untouched(stage);
}

TEST(SetupTool, CheckNamesATemplateNotOnTheScreenAndAMistypedKey) {
    Stage stage;
    Tool t;
    std::vector<std::uint8_t> noise(30 * 20 * 3);
    std::mt19937 rng(3);
    for (auto& v : noise) v = static_cast<std::uint8_t>(rng());
    std::ofstream(t.folder.dir / "noise.ppm", std::ios::binary) << "P6\n30 20\n255\n"
                                                                << std::string(noise.begin(), noise.end());
    json profile = positions(stage);
    profile["save_button_image"] = "noise.ppm";
    profile["icon_postion"] = {1, 1};
    t.config(stage, profile);
    const fs::path picture = t.folder.root / "check.png";
    std::string out;
    EXPECT_EQ(t.run({"check", "--picture", picture.string()}, out), 3) << out;
    EXPECT_NE(out.find("default.icon_postion: unknown key, not used by the program (did you mean icon_position?)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("3 save: image noise.ppm; best match at"), std::string::npos) << out;
    EXPECT_NE(out.find("does not resolve: no place scores the confidence"), std::string::npos) << out;
    EXPECT_EQ(click_points(out).size(), 2u) << out;
    // The unresolved match's box is drawn in the colour for a failure.
    const cv::Mat image = cv::imread(picture.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    int failure_pixels = 0;
    for (auto it = image.begin<cv::Vec3b>(); it != image.end<cv::Vec3b>(); ++it)
        failure_pixels += *it == cv::Vec3b(40, 40, 240);
    EXPECT_GT(failure_pixels, 50);
    expect_untouched(stage);
}

TEST(SetupTool, CheckWithADamagedModuleSaysWhyAndEnds) {
    const struct {
        const char* name;
        bool fifo;  // else the module cut short, as `head -c 20000` leaves it
        const char* reason;
    } cases[] = {
        {"cut short", false, "beyond its 20000 bytes (the file is cut short), not loaded"},
        {"a FIFO", true, "status_automation_opencv.so: not a regular file, not loaded"},
    };
    Stage stage;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tool t;
        const fs::path module = t.folder.dir / "status_automation_opencv.so";
        if (c.fifo) {
            fs::remove(module);
            ASSERT_EQ(::mkfifo(module.c_str(), 0644), 0);
        } else {
            fs::resize_file(module, 20000);
        }
        stage.cut("icon", t.folder.dir / "icon.ppm");
        json profile = positions(stage);
        profile["icon_image"] = "icon.ppm";
        t.config(stage, profile);
        std::string out;
        // A module that blocks or kills the tool shows as the time limit's 124 or as 128 + the signal.
        EXPECT_EQ(
            test::run_tool(
                {"timeout", "30", t.tool.string(), "check", "--picture", (t.folder.root / "check.png").string()}, &out),
            3)
            << out;
        const std::string said = "the image module cannot be used: OpenCV (" + module.string() + "): ";
        const auto at = out.find(said);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(c.reason, at), std::string::npos) << out;
        expect_untouched(stage);
    }
}

TEST(SetupTool, ProfileOptionChecksABlockOfAnotherNetwork) {
    Stage stage;
    Tool t;
    json c = json::object();
    c["_app"] = {{"proc_name_linux", stage.process_name}, {"window_title_linux", "TeamChat"}};
    c["203.0.113"] = positions(stage);
    c["default"] = {{"message", "x"}};  // rejected: no targets at all
    t.folder.write("config.json", c.dump());
    std::string out;
    EXPECT_EQ(t.run({"check", "--profile", "203.0.113", "--picture", (t.folder.root / "p.png").string()}, out), 0)
        << out;
    EXPECT_NE(out.find("203.0.113: does not match this machine, accepted"), std::string::npos) << out;
    EXPECT_NE(out.find("Profile from 203.0.113:"), std::string::npos) << out;

    // The machine's own choice: no key matches, and the default is rejected with its reason.
    EXPECT_EQ(t.run({"check", "--picture", (t.folder.root / "p.png").string()}, out), 3) << out;
    EXPECT_NE(out.find("default: used when no network key gives a profile, rejected"), std::string::npos) << out;
    EXPECT_NE(out.find("the program logs: [ERROR] В конфиге для default (или в _app) укажите icon_image"),
              std::string::npos)
        << out;
    EXPECT_EQ(t.run({"check", "--profile", "198.51.100"}, out), 1) << out;
    expect_untouched(stage);
}

TEST(SetupTool, ShotSavesTheWindowsAreaOfTheScreen) {
    Stage stage;
    Tool t;
    t.config(stage, positions(stage));
    const fs::path file = t.folder.root / "window.png";
    std::string out;
    ASSERT_EQ(t.run({"shot", file.string()}, out), 0) << out;
    std::string error;
    const auto screen = sa::platform::capture_screen(error);
    ASSERT_TRUE(screen) << error;
    const cv::Mat shot = cv::imread(file.string(), cv::IMREAD_COLOR);
    ASSERT_EQ(shot.cols, stage.window[2]);
    ASSERT_EQ(shot.rows, stage.window[3]);
    // The text field's caret may blink between the two captures.
    int differing = 0;
    for (int y = 0; y < shot.rows; ++y)
        for (int x = 0; x < shot.cols; ++x) {
            const std::uint8_t* p =
                &screen->bgra[(std::size_t(stage.window[1] + y) * screen->width + stage.window[0] + x) * 4];
            differing += shot.at<cv::Vec3b>(y, x) != cv::Vec3b(p[0], p[1], p[2]);
        }
    EXPECT_LT(differing, 60);
    expect_untouched(stage);
}

TEST(SetupTool, CutTemplateIsFoundAndClickedByARealRun) {
    Stage stage;
    Tool t;
    t.config(stage, positions(stage));
    // The icon's area as an offset from the corner the pixel targets use.
    const auto& w = stage.inside.at("window");
    const auto& b = stage.inside.at("icon");
    const int x = w[0] + b[0] - stage.window[0], y = w[1] + b[1] - stage.window[1];
    std::string out;
    ASSERT_EQ(
        t.run({"cut", "icon", std::to_string(x), std::to_string(y), std::to_string(b[2]), std::to_string(b[3])}, out),
        0)
        << out;
    EXPECT_NE(out.find("For config.json: \"icon_image\": \"images/icon.png\""), std::string::npos) << out;
    EXPECT_NE(out.find("found where it was cut"), std::string::npos) << out;
    expect_untouched(stage);

    json profile = positions(stage);
    profile.erase("icon_position");
    profile["icon_image"] = "images/icon.png";
    t.config(stage, profile);
    const auto r = t.folder.run({.own_network = false,
                                 .stop_at_log_text = std::nullopt,
                                 .limit = std::chrono::seconds(60),
                                 .program = std::nullopt});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(stage.events(), "icon\nsave\n");
    EXPECT_EQ(stage.saved(), "x");
}

// An Exec value read back as a desktop environment reads it, written out here on its own: the
// string escapes first, then one double-quoted argument with its backslash escapes, then %%.
std::string exec_program(const std::string& value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            unescaped += value[i];
        }
    }
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return "(not one quoted argument)";
    std::string out;
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '\\') out += unescaped[++i];
        else if (unescaped[i] == '%' && unescaped[i + 1] == '%') out += unescaped[i++];
        else out += unescaped[i];
    }
    return out;
}

struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

TEST(SetupTool, AutostartOnStatusAndOff) {
    test::ProgramFolder base;
    // Every character an Exec line must escape, besides a space and Cyrillic letters.
    const fs::path folder = base.root / "Моя папка $HOME `x` \"q\" back\\slash 100%";
    fs::create_directories(folder);
    fs::copy_file(SA_SETUP, folder / "status_automation_setup");
    const fs::path tool = folder / "status_automation_setup";
    const ScopedEnv home("HOME", (base.root / "home").string());
    const ScopedEnv config("XDG_CONFIG_HOME", (base.root / "config").string());
    const fs::path entry = base.root / "config/autostart/status_automation.desktop";
    std::string out;

    ASSERT_EQ(test::run_tool({tool.string(), "autostart", "on"}, &out), 0) << out;
    ASSERT_TRUE(fs::exists(entry)) << out;
    EXPECT_EQ(test::run_tool({"desktop-file-validate", entry.string()}, &out), 0) << out;
    std::string exec;
    std::istringstream lines(test::read_file(entry));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
        EXPECT_NE(line, "Terminal=true");
    }
    EXPECT_EQ(exec_program(exec), (folder / "status_automation").string()) << exec;
    EXPECT_NE(test::read_file(entry).find("\nNoDisplay=true\n"), std::string::npos);
    EXPECT_NE(test::read_file(entry).find("\nTerminal=false\n"), std::string::npos);

    EXPECT_EQ(test::run_tool({tool.string(), "autostart", "status"}, &out), 0);
    EXPECT_NE(out.find("Autostart is on (" + entry.string() + "): starts " + (folder / "status_automation").string()),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    // A copy of the tool elsewhere says the entry points at another folder.
    fs::create_directories(base.root / "moved");
    fs::copy_file(SA_SETUP, base.root / "moved/status_automation_setup");
    EXPECT_EQ(test::run_tool({(base.root / "moved/status_automation_setup").string(), "autostart", "status"}, &out), 0);
    EXPECT_NE(out.find("Warning: that is not this tool's folder"), std::string::npos) << out;

    ASSERT_EQ(test::run_tool({tool.string(), "autostart", "off"}, &out), 0) << out;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(test::run_tool({tool.string(), "autostart", "status"}, &out), 0);
    EXPECT_NE(out.find("Autostart is off"), std::string::npos) << out;

    // An entry of that name that the tool did not write stays where it is.
    const std::string foreign = "[Desktop Entry]\nType=Application\nName=other\nExec=/usr/bin/true\n";
    std::ofstream(entry) << foreign;
    EXPECT_EQ(test::run_tool({tool.string(), "autostart", "off"}, &out), 2) << out;
    EXPECT_EQ(test::run_tool({tool.string(), "autostart", "on"}, &out), 2) << out;
    EXPECT_EQ(test::read_file(entry), foreign);
}

}  // namespace
