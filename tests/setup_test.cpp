// The setup tool on a throwaway X desktop against the GTK stand-in: what `check` says and draws,
// what `shot` and `cut` save, and that the stand-in receives nothing from any of them.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
#include "support/x_control.hpp"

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
    // Only looking: the icon would open nothing that check can look at.
    EXPECT_EQ(t.run({"check", "--look", "--picture", picture.string()}, out), 3) << out;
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

    // Without --look the icon is pressed, as a run presses it, and the button is looked for again
    // in vain; with no tree to find a Cancel button in, the report says what was left open.
    EXPECT_EQ(t.run({"check", "--picture", picture.string()}, out), 3) << out;
    const auto icon = stage.screen_centre("icon");
    EXPECT_NE(out.find("  pressed the icon at (" + std::to_string(icon[0]) + ", " + std::to_string(icon[1]) +
                       ") to open the status editor, as a run would\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  the editor was left open: close it by hand ("), std::string::npos) << out;
    EXPECT_NE(out.find("does not resolve: no place scores the confidence"), std::string::npos) << out;
    EXPECT_EQ(stage.events(), "icon\n");
    EXPECT_EQ(stage.saved(), std::nullopt);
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

// `cut` refuses what it cannot write as asked, and leaves the user's files as they are: sizes
// that do not fit, a NAME that is not UTF-8, links at the template's path, an images folder
// that cannot be made. Replacing a template says so.
struct CutCase {
    const char* name;
    std::vector<std::string> args;  // after "cut"; "icon" is replaced by the icon's area
    int status;
    std::string says;
    // Stages the case in the program folder (dir) and its parent (root); then checks it.
    std::function<void(const fs::path& dir, const fs::path& root)> stage;
    std::function<void(const fs::path& dir, const fs::path& root)> after;
};

bool is_png(const fs::path& file) { return test::read_file(file).rfind("\x89PNG\r\n", 0) == 0; }

std::vector<CutCase> cut_cases() {
    const auto nothing = [](const fs::path&, const fs::path&) {};
    const auto no_template = [](const fs::path& dir, const fs::path&) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "images/z.png"))) << "a template was written";
    };
    return {
        {"WidthPastTheIntLimit",
         {"z", "10", "10", "2147483647", "20"},
         2,
         "is not all on the screen",
         nothing,
         no_template},
        {"HeightPastTheIntLimit",
         {"z", "10", "10", "20", "2147483647"},
         2,
         "is not all on the screen",
         nothing,
         no_template},
        {"CornerPastTheIntLimit",
         {"z", "2147483647", "10", "10", "10"},
         2,
         "is not all on the screen",
         nothing,
         no_template},
        {"CornerBelowTheIntLimit",
         {"z", "-2147483648", "10", "10", "10"},
         2,
         "is not all on the screen",
         nothing,
         no_template},
        {"NameNotUtf8",
         {"\xff\xfe", "0", "0", "10", "10"},
         2,
         "NAME must be UTF-8 text: \"??\"",
         nothing,
         [](const fs::path& dir, const fs::path&) { EXPECT_FALSE(fs::exists(dir / "images")); }},
        {"LinkToAUsersFile",
         {"icon"},
         2,
         "is a symbolic link, and is not written through",
         [](const fs::path& dir, const fs::path& root) {
             std::ofstream(root / "notes.txt") << "my notes";
             fs::create_directories(dir / "images");
             fs::create_symlink(root / "notes.txt", dir / "images/icon.png");
         },
         [](const fs::path& dir, const fs::path& root) {
             EXPECT_EQ(test::read_file(root / "notes.txt"), "my notes");
             EXPECT_TRUE(fs::is_symlink(dir / "images/icon.png"));
         }},
        {"DanglingLink",
         {"icon"},
         2,
         "is a symbolic link, and is not written through",
         [](const fs::path& dir, const fs::path& root) {
             fs::create_directories(dir / "images");
             fs::create_symlink(root / "outside.png", dir / "images/icon.png");
         },
         [](const fs::path&, const fs::path& root) { EXPECT_FALSE(fs::exists(root / "outside.png")); }},
        {"ExistingTemplate",
         {"icon"},
         0,
         "Replaced the template ",
         [](const fs::path& dir, const fs::path&) {
             fs::create_directories(dir / "images");
             std::ofstream(dir / "images/icon.png") << "old";
         },
         [](const fs::path& dir, const fs::path&) {
             EXPECT_TRUE(is_png(dir / "images/icon.png"));
             EXPECT_EQ(std::distance(fs::directory_iterator(dir / "images"), fs::directory_iterator()), 1)
                 << "a temporary file was left";
         }},
        {"NewTemplate",
         {"icon"},
         0,
         "Saved ",
         nothing,
         [](const fs::path& dir, const fs::path&) { EXPECT_TRUE(is_png(dir / "images/icon.png")); }},
        {"ImagesIsAFile",
         {"z", "0", "0", "10", "10"},
         2,
         "The template could not be written: mkdir ",
         [](const fs::path& dir, const fs::path&) { std::ofstream(dir / "images") << "x"; },
         [](const fs::path& dir, const fs::path&) { EXPECT_EQ(test::read_file(dir / "images"), "x"); }},
    };
}

TEST(SetupTool, CutRefusesWhatItCannotWriteAsAsked) {
    Stage stage;
    const auto& w = stage.inside.at("window");
    const auto& b = stage.inside.at("icon");
    const std::vector<std::string> icon = {"icon", std::to_string(w[0] + b[0] - stage.window[0]),
                                           std::to_string(w[1] + b[1] - stage.window[1]), std::to_string(b[2]),
                                           std::to_string(b[3])};
    for (const CutCase& c : cut_cases()) {
        SCOPED_TRACE(c.name);
        Tool t;
        t.config(stage, positions(stage));
        c.stage(t.folder.dir, t.folder.root);
        std::vector<std::string> args = {"cut"};
        if (c.args == std::vector<std::string>{"icon"}) args.insert(args.end(), icon.begin(), icon.end());
        else args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(t.run(args, out), c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        c.after(t.folder.dir, t.folder.root);
    }
    expect_untouched(stage);
}

// A folder the tool cannot write in: the error names the system's own failure. Root writes in a
// folder whatever its mode, so the folder is a read-only mount in a mount namespace of its own.
TEST(SetupTool, CutInAReadOnlyFolderNamesTheFailure) {
    Stage stage;
    Tool t;
    t.config(stage, positions(stage));
    const std::string script =
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\" cut z 0 0 10 10";
    for (const bool with_images : {false, true}) {
        if (with_images) fs::create_directories(t.folder.dir / "images");
        std::string out;
        EXPECT_EQ(
            test::run_tool({"unshare", "-m", "sh", "-c", script, "sh", t.folder.dir.string(), t.tool.string()}, &out),
            2)
            << out;
        EXPECT_NE(out.find(with_images ? "The template could not be written: mkstemp(" + t.folder.dir.string() +
                                             "/images/.z.png."
                                       : "The template could not be written: mkdir " + t.folder.dir.string() +
                                             "/images: Read-only file system"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Read-only file system"), std::string::npos) << out;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(t.folder.dir / "images"), fs::directory_iterator()), 0);
}

// The top-left pixel of a shot or a template is the window's corner only when the window is all
// on the screen, and shows the window only when it is not minimised: both are refused otherwise.
TEST(SetupTool, ShotAndCutRefuseAWindowOffTheScreenOrMinimised) {
    Stage stage;
    Tool t;
    t.config(stage, positions(stage));
    std::string out;
    std::string id;
    ASSERT_TRUE(test::run_tool({"wmctrl", "-l"}, &out) == 0 && out.find(test::title) != std::string::npos) << out;
    std::istringstream listing(out);
    for (std::string line; std::getline(listing, line);)
        if (line.find(test::title) != std::string::npos) id = line.substr(0, line.find(' '));
    const fs::path shot = t.folder.root / "shot.png";
    const auto wait_for_place = [&](auto&& done) {
        for (int i = 0; i < 100; ++i) {
            test::run_tool({"wmctrl", "-l", "-G"}, &out);
            if (done(out)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };

    // Partly off the top-left corner of the screen.
    ASSERT_EQ(test::run_tool({"wmctrl", "-i", "-r", id, "-e", "0,-60,-40,-1,-1"}, &out), 0) << out;
    ASSERT_TRUE(wait_for_place([&](const std::string& l) { return l.find(id + "  0 -") != std::string::npos; })) << out;
    EXPECT_EQ(t.run({"shot", shot.string()}, out), 2) << out;
    EXPECT_NE(out.find("is not all on the screen (0, 0 1280x800): a picture of it would not start at its corner"),
              std::string::npos)
        << out;
    EXPECT_EQ(t.run({"cut", "z", "70", "50", "10", "10"}, out), 2) << out;
    EXPECT_NE(out.find("is not all on the screen"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(fs::exists(t.folder.dir / "images/z.png"));

    // Back on the screen and minimised.
    ASSERT_EQ(test::run_tool({"wmctrl", "-i", "-r", id, "-e", "0,100,100,-1,-1"}, &out), 0) << out;
    ASSERT_TRUE(wait_for_place([&](const std::string& l) { return l.find(id + "  0 -") == std::string::npos; })) << out;
    ASSERT_EQ(t.run({"shot", shot.string()}, out), 0) << out;
    fs::remove(shot);
    ASSERT_TRUE(test::iconify_window(std::stoul(id, nullptr, 16)));
    std::string xprop;
    for (int i = 0; i < 100 && xprop.find("_NET_WM_STATE_HIDDEN") == std::string::npos; ++i) {
        test::run_tool({"xprop", "-id", id, "_NET_WM_STATE"}, &xprop);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(t.run({"shot", shot.string()}, out), 2) << out;
    EXPECT_NE(out.find("of the screen is all one colour: the window is minimised or not shown"), std::string::npos)
        << out;
    EXPECT_EQ(t.run({"cut", "z", "10", "10", "10", "10"}, out), 2) << out;
    EXPECT_NE(out.find("the window is minimised or not shown"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(shot));
    expect_untouched(stage);
}

// A report that cannot be written (standard output a full device, a pipe whose reader went
// away, or closed) ends the tool with status 2 and the system's word on standard error, not
// with a success nobody could read.
TEST(SetupTool, CheckWhoseReportCannotBeWrittenFails) {
    Stage stage;
    Tool t;
    t.config(stage, positions(stage));
    const std::string picture = (t.folder.root / "check.png").string();
    const struct {
        const char* name;
        std::vector<std::string> argv;  // standard error to standard output, which is captured
        const char* says;
    } cases[] = {
        {"a full device",
         {"sh", "-c", "exec \"$0\" check --picture \"$1\" 2>&1 >/dev/full", t.tool.string(), picture},
         "Error: the report could not be written to standard output: No space left on device\n"},
        // The reader closed before the tool writes: every write fails, whatever the timing.
        {"a pipe without a reader",
         {"python3", "-c",
          "import os, subprocess, sys\n"
          "r, w = os.pipe()\n"
          "os.close(r)\n"
          "p = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE)\n"
          "sys.stdout.write(p.stderr.decode())\n"
          "sys.exit(p.returncode)\n",
          t.tool.string(), "check", "--picture", picture},
         "Error: the report could not be written to standard output: Broken pipe\n"},
        {"closed",
         {"sh", "-c", "exec \"$0\" check --picture \"$1\" 2>&1 >&-", t.tool.string(), picture},
         "Error: standard output is closed: the report cannot be written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(test::run_tool(c.argv, &out), 2) << out;
        EXPECT_EQ(out, c.says);
    }
    expect_untouched(stage);
}

// One 1600x900 screen split by xrandr into monitors of different heights: the left 1000x900,
// the right 600x500, so that the screen's pixels below the right one show on no monitor.
const char* const two_monitors = "0, 0 1000x900; 1000, 0 600x500";

void split_screen() {
    ASSERT_EQ(test::run_tool({"xrandr", "--setmonitor", "left", "1000/264x900/238+0+0", "screen"}), 0);
    ASSERT_EQ(test::run_tool({"xrandr", "--setmonitor", "right", "600/158x500/132+1000+0", "none"}), 0);
}

TEST(SetupTool, CheckShotAndCutGoByTheMonitors) {
    Stage stage({.width = 1600, .height = 900});
    split_screen();
    Tool t;
    // The icon below the right monitor, the other two where the window is, on the left one.
    json profile = positions(stage);
    profile["icon_position"] = {1300 - stage.window[0], 700 - stage.window[1]};
    t.config(stage, profile);
    const fs::path picture = t.folder.root / "check.png";
    std::string out;
    EXPECT_EQ(t.run({"check", "--picture", picture.string()}, out), 3) << out;
    EXPECT_NE(out.find(std::string("Monitors: ") + two_monitors + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("does not resolve: the click point (1300, 700) lies on no monitor (") +
                       two_monitors + "): the screen shows nothing there\n"),
              std::string::npos)
        << out;
    // No cross where no monitor shows: the picture, if it reaches there, is the screen's own.
    const cv::Mat image = cv::imread(picture.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty()) << out;
    const cv::Point at = cv::Point(1300, 700) - picture_origin(out);
    if (cv::Rect(0, 0, image.cols, image.rows).contains(at)) {
        EXPECT_NE(image.at<cv::Vec3b>(at), cv::Vec3b(255, 0, 255));
    }
    expect_untouched(stage);

    // The window moved to straddle the right monitor's lower edge: wholly on the screen, partly on no monitor.
    std::string id;
    ASSERT_EQ(test::run_tool({"wmctrl", "-l"}, &out), 0);
    std::istringstream listing(out);
    for (std::string line; std::getline(listing, line);)
        if (line.find(test::title) != std::string::npos) id = line.substr(0, line.find(' '));
    ASSERT_EQ(test::run_tool({"wmctrl", "-i", "-r", id, "-e", "0,1050,350,-1,-1"}, &out), 0) << out;
    int x = 0, y = 0, w = 0, h = 0;
    for (int i = 0; i < 100 && x < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        test::run_tool({"wmctrl", "-l", "-G"}, &out);
        std::istringstream rows(out);
        for (std::string row; std::getline(rows, row);)
            if (row.rfind(id + " ", 0) == 0) std::istringstream(row.substr(id.size())) >> x >> x >> y >> w >> h;
    }
    ASSERT_GE(x, 1000) << out;
    ASSERT_GT(y + h, 500) << out;
    t.config(stage, positions(stage));
    const fs::path shot = t.folder.root / "shot.png";
    EXPECT_EQ(t.run({"shot", shot.string()}, out), 2) << out;
    // What lies below the right monitor's lower edge.
    EXPECT_NE(out.find(std::string("is not all on the monitors (") + two_monitors + "): " + std::to_string(x) +
                       ", 500 " + std::to_string(w) + "x" + std::to_string(y + h - 500) + " lies on none of them"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("on none of them, and would show black in a picture. Move it wholly onto the monitors."),
              std::string::npos)
        << out;
    EXPECT_EQ(t.run({"cut", "z", "0", "0", "10", "10"}, out), 2) << out;
    EXPECT_NE(out.find("is not all on the monitors"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(fs::exists(t.folder.dir / "images/z.png"));
    expect_untouched(stage);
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
    // Every character an Exec line must escape and can, besides a space, an apostrophe and
    // Cyrillic letters.
    const fs::path folder = base.root / "Моя папка $HOME `x` \"q\" it's";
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
    // The copy's `on` and `off` leave another folder's entry alone.
    const std::string written = test::read_file(entry);
    EXPECT_EQ(test::run_tool({(base.root / "moved/status_automation_setup").string(), "autostart", "off"}, &out), 2);
    EXPECT_EQ(test::run_tool({(base.root / "moved/status_automation_setup").string(), "autostart", "on"}, &out), 2);
    EXPECT_EQ(test::read_file(entry), written);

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

// The entry `on` writes, read by the two programs that start autostart entries: GLib's (`gio
// launch`, as GNOME and Xfce start them) and systemd's generator (the unit a systemd session
// starts). Both must start the program of a folder full of shell characters.
TEST(SetupTool, AutostartEntryStartsTheProgramForGioAndSystemd) {
    test::ProgramFolder base;
    const fs::path folder = base.root / "Моя папка $HOME `x` \"q\" it's (1) & ; *";
    fs::create_directories(folder);
    fs::copy_file(SA_SETUP, folder / "status_automation_setup");
    // In the program's place, a script that leaves a mark.
    std::ofstream(folder / "status_automation") << "#!/bin/sh\ntouch \"$0.started\"\n";
    fs::permissions(folder / "status_automation", fs::perms::owner_all);
    const ScopedEnv config("XDG_CONFIG_HOME", (base.root / "config").string());
    const fs::path entry = base.root / "config/autostart/status_automation.desktop";
    std::string out;
    ASSERT_EQ(test::run_tool({(folder / "status_automation_setup").string(), "autostart", "on"}, &out), 0) << out;

    EXPECT_EQ(test::run_tool({"timeout", "20", "gio", "launch", entry.string()}, &out), 0) << out;
    for (int i = 0; i < 100 && !fs::exists(folder / "status_automation.started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(folder / "status_automation.started")) << "gio launch did not start it";

    // The generator reads $XDG_CONFIG_HOME/autostart and writes the units into the folder given.
    const fs::path units = base.root / "units";
    fs::create_directories(units);
    const ScopedEnv dirs("XDG_CONFIG_DIRS", (base.root / "none").string());
    EXPECT_EQ(test::run_tool({"timeout", "20", "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator",
                              units.string(), units.string(), units.string()},
                             &out),
              0)
        << out;
    const fs::path unit = units / "app-status_automation@autostart.service";
    ASSERT_TRUE(fs::exists(unit)) << "systemd's generator made no unit";
    std::string exec_start;
    std::istringstream lines(test::read_file(unit));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ExecStart=:", 0) == 0) exec_start = line.substr(11);
    // systemd's quoting: one double-quoted word, a backslash before a character taken as it is.
    std::string program;
    for (std::size_t i = 1; i + 1 < exec_start.size(); ++i)
        program += exec_start[i] == '\\' ? exec_start[++i] : exec_start[i];
    EXPECT_EQ(exec_start.front(), '"') << exec_start;
    EXPECT_EQ(program, (folder / "status_automation").string()) << exec_start;
}

// Folders whose path no entry can carry so that both readers start the program: refused with
// the reason, and nothing is written.
TEST(SetupTool, AutostartRefusesAFolderItCannotWrite) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"100%",
         "holds %, which no Exec line gives so that both GLib (gio launch) and systemd's autostart generator "
         "start it"},
        {"back\\slash", "holds \\, which no Exec line gives so that both"},
        {"latin1 \xe9t\xe9", "the program's path is not UTF-8 text, which a desktop entry must be"},
        {"tab\there", "the program's path holds control characters, which an Exec line cannot express"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        test::ProgramFolder base;
        const fs::path folder = base.root / name;
        fs::create_directories(folder);
        fs::copy_file(SA_SETUP, folder / "status_automation_setup");
        const ScopedEnv config("XDG_CONFIG_HOME", (base.root / "config").string());
        std::string out;
        EXPECT_EQ(test::run_tool({(folder / "status_automation_setup").string(), "autostart", "on"}, &out), 2) << out;
        EXPECT_NE(out.find("Autostart could not be turned on: "), std::string::npos) << out;
        EXPECT_NE(out.find(reason), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(base.root / "config/autostart/status_automation.desktop"));
    }
}

// An entry of that name that is not exactly what `on` writes for this folder is foreign: `on`
// and `off` leave it as it is, and `status` names it without calling autostart on.
struct ForeignEntry {
    const char* name;
    // From the entry `on` writes (ours) and the folder holding the entry, the foreign one.
    std::function<void(const std::string& ours, const fs::path& entry)> make;
    const char* status;
};

TEST(SetupTool, AutostartLeavesAForeignEntryAlone) {
    const auto text = [](std::string content) {
        return [content](const std::string&, const fs::path& entry) { std::ofstream(entry) << content; };
    };
    const auto edited = [](const std::string& from, const std::string& to) {
        return [from, to](const std::string& ours, const fs::path& entry) {
            std::string changed = ours;
            changed.replace(changed.find(from), from.size(), to);
            std::ofstream(entry) << changed;
        };
    };
    const std::vector<ForeignEntry> cases = {
        {"ExecWithAnArgument", edited("status_automation\"\n", "status_automation\" --verbose\n"), "it starts "},
        {"Hidden", edited("NoDisplay=true\n", "NoDisplay=true\nHidden=true\n"),
         "hidden (Hidden=true), it starts nothing"},
        {"AnotherProgramWithTheMarker",
         text("[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/true\nX-Status-Automation-Written=true\n"),
         "it starts /usr/bin/true"},
        {"MarkerInAnotherGroup",
         text("[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/true\n[Desktop Action a]\nName=a\n"
              "X-Status-Automation-Written=true\n"),
         "it starts /usr/bin/true"},
        {"LinkToOurText",
         [](const std::string& ours, const fs::path& entry) {
             std::ofstream(entry.parent_path().parent_path() / "elsewhere.desktop") << ours;
             fs::create_symlink(entry.parent_path().parent_path() / "elsewhere.desktop", entry);
         },
         "it starts "},
        {"DanglingLink",
         [](const std::string&, const fs::path& entry) {
             fs::create_symlink(entry.parent_path().parent_path() / "nowhere.desktop", entry);
         },
         "it starts something this tool cannot read"},
    };
    test::ProgramFolder base;
    const fs::path folder = base.root / "program";
    fs::create_directories(folder);
    fs::copy_file(SA_SETUP, folder / "status_automation_setup");
    const fs::path tool = folder / "status_automation_setup";
    const ScopedEnv config("XDG_CONFIG_HOME", (base.root / "config").string());
    const fs::path entry = base.root / "config/autostart/status_automation.desktop";
    std::string out;
    ASSERT_EQ(test::run_tool({tool.string(), "autostart", "on"}, &out), 0) << out;
    const std::string ours = test::read_file(entry);
    for (const ForeignEntry& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(entry);
        fs::remove(base.root / "config/elsewhere.desktop");
        c.make(ours, entry);
        const auto kind = fs::symlink_status(entry).type();
        const std::string before = fs::exists(entry) ? test::read_file(entry) : "";
        EXPECT_EQ(test::run_tool({tool.string(), "autostart", "on"}, &out), 2) << out;
        EXPECT_NE(out.find("that this tool did not write for this folder is there, and is left alone"),
                  std::string::npos)
            << out;
        EXPECT_EQ(test::run_tool({tool.string(), "autostart", "off"}, &out), 2) << out;
        EXPECT_EQ(test::run_tool({tool.string(), "autostart", "status"}, &out), 0) << out;
        const bool link = fs::is_symlink(entry);
        EXPECT_EQ(out.find("a symbolic link") != std::string::npos, link) << out;
        EXPECT_NE(out.find("An entry this tool did not write is there (" + entry.string() +
                           (link ? ", a symbolic link" : "") + "): " + c.status),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Autostart is on"), std::string::npos) << out;
        EXPECT_EQ(fs::symlink_status(entry).type(), kind);
        EXPECT_EQ(fs::exists(entry) ? test::read_file(entry) : "", before);
        EXPECT_FALSE(fs::exists(base.root / "config/nowhere.desktop"));
    }
    // Exactly ours again: `off` removes it.
    fs::remove(entry);
    std::ofstream(entry) << ours;
    EXPECT_EQ(test::run_tool({tool.string(), "autostart", "off"}, &out), 0) << out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
}

}  // namespace
