// Whole runs of the program on a throwaway X desktop: Xvfb, openbox, the real wmctrl and a GTK 3
// stand-in for the messenger. What counts is what the stand-in received.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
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
#include "platform/clipboard.hpp"
#include "platform/input.hpp"
#include "support/fake_tools.hpp"
#include "support/program_folder.hpp"
#include "support/standin_stage.hpp"
#include "support/x_control.hpp"
#include "support/x_desktop.hpp"
#include "support/x_proxy.hpp"
// Last: Xlib's macros (None, Status) would clash with the names above.
#include "support/processes.hpp"
#include "support/x_probe.hpp"

#ifndef SA_STANDIN
#error "SA_STANDIN names the stand-in messenger"
#endif

namespace {

namespace fs = std::filesystem;
using sa::json;
using test::Box;
using test::read_file;
using test::Stage;
using test::title;

const std::string status_text = "На связи 🚀 до 18:00, «тест» ✓";

json app(const Stage& stage, const std::string& window_title = title) {
    json a = json::object();
    a["proc_name_linux"] = stage.process_name;
    a["window_title_linux"] = window_title;
    return a;
}

json pixel_profile(const Stage& s, const std::string& text = status_text) {
    json p = json::object();
    p["message"] = text;
    p["pause"] = 0;
    const auto icon = s.centre("icon"), field = s.centre("field"), save = s.centre("save");
    p["icon_position"] = {icon[0], icon[1]};
    p["status_position"] = {field[0], field[1]};
    p["save_button_position"] = {save[0], save[1]};
    return p;
}

test::RunResult run(const test::ProgramFolder& folder, const json& app_block, const json& profile) {
    json config = json::object();
    config["_app"] = app_block;
    config["default"] = profile;
    folder.write("config.json", config.dump(2));
    return folder.run({.own_network = false,
                       .stop_at_log_text = std::nullopt,
                       .limit = std::chrono::seconds(60),
                       .program = std::nullopt});
}

std::string last_line(const test::RunResult& r) { return r.log.empty() ? "" : test::strip_time(r.log.back()); }

bool has_line(const test::RunResult& r, const std::string& wanted) {
    for (const auto& l : r.log)
        if (test::strip_time(l) == wanted) return true;
    return false;
}

std::string whole_log(const test::RunResult& r) {
    std::string s;
    for (const auto& l : r.log) s += l + "\n";
    return s + r.err;
}

TEST(Desktop, PixelTargetsReplaceTheStatusText) {
    Stage stage;
    test::ProgramFolder folder;
    const auto r = run(folder, app(stage), pixel_profile(stage));
    EXPECT_EQ(r.exit_status, 0) << whole_log(r);
    EXPECT_EQ(stage.events(), "icon\nsave\n");
    EXPECT_EQ(stage.saved(), status_text);
    EXPECT_EQ(last_line(r), "[INFO] Статус установлен: " + status_text) << whole_log(r);
}

// A position run starts wmctrl twice (one listing, one activation by the id it gave) and opens
// one X connection of its own for all it asks and sends, besides the clipboard keeper's.
TEST(Desktop, APositionRunListsTheWindowsOnceAndKeepsOneXConnection) {
    Stage stage;
    test::ProgramFolder folder;
    test::RunResult r;
    std::vector<std::string> peers;
    {
        test::CuttingProxy proxy("\x01");  // no program has that name: nothing is cut
        ::setenv("DISPLAY", proxy.display.c_str(), 1);
        r = run(folder, app(stage), pixel_profile(stage));
        ::setenv("DISPLAY", stage.desktop.display.c_str(), 1);
        peers = proxy.peers();
    }
    EXPECT_EQ(stage.saved(), status_text) << whole_log(r);
    std::vector<std::string> wmctrl;
    int program = 0, keeper = 0;
    for (const std::string& p : peers) {
        if (p.rfind("wmctrl", 0) == 0) wmctrl.push_back(p);
        else if (p.find(sa::platform::clipboard_keeper_argument) != std::string::npos) ++keeper;
        else if (p == (folder.dir / "status_automation").string()) ++program;
        else ADD_FAILURE() << "connected: " << p;
    }
    ASSERT_EQ(wmctrl.size(), 2u) << ::testing::PrintToString(wmctrl);
    EXPECT_EQ(wmctrl[0], "wmctrl -l -p -G");
    EXPECT_EQ(wmctrl[1].rfind("wmctrl -ia 0x", 0), 0u) << wmctrl[1];
    EXPECT_EQ(program, 1);
    EXPECT_EQ(keeper, 1);
}

TEST(Desktop, FractionTargets) {
    Stage stage;
    json profile = pixel_profile(stage, "");  // an empty text clears the field
    for (const auto& [key, name] : {std::pair{"icon_position_rel", "icon"},
                                    {"status_position_rel", "field"},
                                    {"save_button_position_rel", "save"}}) {
        const auto c = stage.centre(name);
        profile[key] = {double(c[0]) / stage.window[2], double(c[1]) / stage.window[3]};
    }
    profile["icon_position"] = {1, 1};  // fractions win over pixels
    test::ProgramFolder folder;
    const auto r = run(folder, app(stage), profile);
    EXPECT_EQ(stage.events(), "icon\nsave\n") << whole_log(r);
    EXPECT_EQ(stage.saved(), "");
    EXPECT_EQ(last_line(r), "[INFO] Статус установлен: ");
}

TEST(Desktop, ImageTargetsCutFromTheScreen) {
    Stage stage;
    test::ProgramFolder folder;
    fs::create_directories(folder.dir / "images");
    stage.cut("icon", folder.dir / "images/icon.ppm");
    stage.cut("field", folder.dir / "images/field.ppm");
    stage.cut("save", folder.dir / "images/save.ppm");
    json profile = json::object();
    profile["message"] = status_text;
    profile["pause"] = 0;
    profile["icon_image"] = "images/icon.ppm";
    profile["status_image"] = "images/field.ppm";
    profile["save_button_image"] = (folder.dir / "images/save.ppm").string();
    profile["icon_position"] = {1, 1};  // never used: the image decides
    const auto r = run(folder, app(stage), profile);
    EXPECT_EQ(r.exit_status, 0) << whole_log(r);
    EXPECT_EQ(stage.events(), "icon\nsave\n") << whole_log(r);
    EXPECT_EQ(stage.saved(), status_text);
    EXPECT_EQ(last_line(r), "[INFO] Статус установлен: " + status_text) << whole_log(r);
}

// Templates cut from the stand-in drawn at one scale (GDK_SCALE) find it drawn at the other on
// a 3840x2160 screen, and the last click lands at the centre of the save button as drawn.
TEST(Desktop, ImageTargetsCutAtAnotherDisplayScale) {
    struct Case {
        const char* name;
        const char* cut_at;
        const char* run_at;
    };
    const test::XDesktopOptions screen{.width = 3840, .height = 2160};
    for (const Case& c : {Case{"cut at 1, run at 2", "1", "2"}, Case{"cut at 2, run at 1", "2", "1"}}) {
        SCOPED_TRACE(c.name);
        test::ProgramFolder folder;
        fs::create_directories(folder.dir / "images");
        ::setenv("GDK_SCALE", c.cut_at, 1);
        {
            const Stage cut_from(screen);
            for (const char* name : {"icon", "field", "save"})
                cut_from.cut(name, folder.dir / "images" / (std::string(name) + ".ppm"));
        }
        ::setenv("GDK_SCALE", c.run_at, 1);
        Stage stage(screen);
        ::unsetenv("GDK_SCALE");
        json profile = json::object();
        profile["message"] = status_text;
        profile["pause"] = 0;
        profile["icon_image"] = "images/icon.ppm";
        profile["status_image"] = "images/field.ppm";
        profile["save_button_image"] = "images/save.ppm";
        const auto r = run(folder, app(stage), profile);
        EXPECT_EQ(r.exit_status, 0) << whole_log(r);
        EXPECT_EQ(stage.events(), "icon\nsave\n") << whole_log(r);
        EXPECT_EQ(stage.saved(), status_text);
        int x = 0, y = 0;
        ASSERT_TRUE(test::pointer_at(x, y));
        const Box& save = stage.inside.at("save");
        const Box& window = stage.inside.at("window");
        EXPECT_NEAR(x, window[0] + save[0] + save[2] / 2, 2);
        EXPECT_NEAR(y, window[1] + save[1] + save[3] / 2, 2);
    }
}

TEST(Desktop, ImagesThatDoNotQualifyStopTheSequence) {
    Stage stage;
    test::ProgramFolder folder;
    stage.cut("save", folder.dir / "save.ppm");
    {
        // The icon, one pixel changed: close, but short of a confidence of 1.
        stage.cut("icon", folder.dir / "icon.ppm");
        std::fstream f(folder.dir / "icon.ppm", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-30, std::ios::end);
        f.put('\x01');
    }
    json profile = pixel_profile(stage);
    profile["icon_image"] = "icon.ppm";
    profile["image_confidence"] = 1.0;
    auto r = run(folder, app(stage), profile);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(last_line(r), "[ERROR] Не найдена картинка иконки: icon.ppm") << whole_log(r);
    EXPECT_TRUE(has_line(r, "[WARNING] Изображение на экране не найдено: icon.ppm")) << whole_log(r);
    EXPECT_EQ(stage.events(), "");

    // A save button that is not on the screen: nothing saved, although the rest was done.
    std::ofstream(folder.dir / "noise.ppm", std::ios::binary) << "P6\n8 24\n255\n" << std::string(8 * 24 * 3, '\x7f');
    profile = pixel_profile(stage);
    profile["save_button_image"] = "noise.ppm";
    r = run(folder, app(stage), profile);
    EXPECT_EQ(last_line(r), "[ERROR] Не найдена картинка кнопки «Сохранить»: noise.ppm") << whole_log(r);
    EXPECT_EQ(stage.events(), "icon\n");
    EXPECT_EQ(stage.saved(), std::nullopt);
}

// The network comes up during the pause, in the run's own network namespace: the profile is
// chosen again just before the status is set.
TEST(Desktop, ANetworkThatComesUpDuringThePauseGivesItsProfile) {
    Stage stage;
    struct Case {
        const char* name;
        const char* address;  // added once the pause has begun, or none
        bool office_accepted;
        std::string saved;
        bool changed;
    } cases[] = {
        {"the office network comes up", "10.99.1.5/24", true, "В офисе", true},
        {"nothing comes up", nullptr, true, "Дома", false},
        {"another network comes up", "10.98.1.5/24", true, "Дома", false},
        {"the office block is rejected", "10.99.1.5/24", false, "Дома", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ProgramFolder folder;
        json config = json::object();
        config["_app"] = app(stage);
        config["10.99.1"] = pixel_profile(stage, "В офисе");
        config["10.99.1"]["pause"] = 1;
        if (!c.office_accepted) config["10.99.1"].erase("icon_position");
        config["default"] = pixel_profile(stage, "Дома");
        config["default"]["pause"] = 1;
        folder.write("config.json", config.dump());
        const std::string address = c.address ? c.address : "";
        const auto r = folder.run({.own_network = true,
                                   .stop_at_log_text = std::nullopt,
                                   .limit = std::chrono::seconds(60),
                                   .program = std::nullopt,
                                   .act_at_log_text = "ожидание 1 сек",
                                   .act = [&](pid_t pid) {
                                       if (address.empty()) return;
                                       test::run_tool({"nsenter", "--net=/proc/" + std::to_string(pid) + "/ns/net",
                                                       "ip", "address", "add", address, "dev", "v0"});
                                   }});
        EXPECT_EQ(r.exit_status, 0) << whole_log(r);
        EXPECT_EQ(stage.saved(), c.saved) << whole_log(r);
        EXPECT_EQ(has_line(r, "[INFO] Сеть изменилась: профиль 10.99.1 вместо default."), c.changed) << whole_log(r);
        // The first choice is logged as ever, and a rejected block later adds nothing.
        EXPECT_TRUE(has_line(r, "[INFO] Текущий IP не в конфиге — используем профиль по ключу default."));
        EXPECT_EQ(r.log.size(), c.changed ? 6u : 5u) << whole_log(r);
        // The second choice asks the interfaces again, quietly: one prefix line for the run.
        const std::string prefix_line = "Префиксы локальных IPv4-адресов:";
        EXPECT_NE(r.out.find(prefix_line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(prefix_line), r.out.rfind(prefix_line)) << r.out;
        std::filesystem::remove(stage.dir / "saved");
    }
}

TEST(Desktop, TitleMatchingNoWindowIsFoundByProcessId) {
    Stage stage;
    test::ProgramFolder folder;
    const auto r = run(folder, app(stage, "Нет такого окна"), pixel_profile(stage));
    EXPECT_TRUE(has_line(r, "[INFO] Окно активировано по PID процесса (заголовок не совпал).")) << whole_log(r);
    EXPECT_FALSE(has_line(r, "[WARNING] Позиция окна не получена; координаты считаются абсолютными."));
    EXPECT_EQ(stage.events(), "icon\nsave\n");
    EXPECT_EQ(stage.saved(), status_text);
}

// Another program's window whose title holds the window_title, opened before the messenger:
// the first window wmctrl finds by the title. The messenger's own window is the one the run
// drives; the other keeps its text and receives nothing.
TEST(Desktop, AnotherWindowWithTheTitleOpenedFirstKeepsItsText) {
    const std::string notes = "Заметки к запуску: не стирать";
    test::OtherWindow other;
    Stage stage({}, [&](Stage& s) { other = s.open_other_window("Notes on TeamChat rollout", notes); });
    test::ProgramFolder folder;
    const auto r = run(folder, app(stage, "TeamChat"), pixel_profile(stage));
    EXPECT_EQ(r.exit_status, 0) << whole_log(r);
    EXPECT_EQ(last_line(r), "[INFO] Статус установлен: " + status_text) << whole_log(r);
    EXPECT_EQ(stage.events(), "icon\nsave\n");
    EXPECT_EQ(stage.saved(), status_text);
    EXPECT_EQ(test::read_file(other.dir / "events"), "");
    // The other window's field, handed over by its own save button, clicked here.
    ASSERT_EQ(test::run_tool({"wmctrl", "-a", "Notes on TeamChat"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Box& w = other.inside.at("window");
    const Box& save = other.inside.at("save");
    ASSERT_TRUE(test::click_at(w[0] + save[0] + save[2] / 2, w[1] + save[1] + save[3] / 2));
    for (int i = 0; i < 100 && test::read_file(other.dir / "events").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(other.saved(), notes);
}

TEST(Desktop, RussianLayoutActive) {
    Stage stage;
    ASSERT_EQ(test::run_tool({"setxkbmap", "-layout", "us,ru"}), 0);
    ASSERT_EQ(test::lock_keyboard_group(1), 1) << "the Russian group is not active";
    test::ProgramFolder folder;
    const auto r = run(folder, app(stage), pixel_profile(stage));
    EXPECT_EQ(stage.saved(), status_text) << whole_log(r);
}

TEST(Desktop, PointerInACornerAbortsBeforeTheFirstClick) {
    Stage stage;
    ASSERT_TRUE(test::warp_pointer(0, 0));
    test::ProgramFolder folder;
    const auto r = run(folder, app(stage), pixel_profile(stage));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(last_line(r).rfind("[ERROR] Непредвиденная ошибка: ", 0), 0u) << whole_log(r);
    EXPECT_EQ(stage.events(), "");
    EXPECT_EQ(stage.saved(), std::nullopt);
}

// Image targets: the search's attempts ask the fail-safe too. Held in a corner until 4 s after
// the process was found (past the first attempt, before the second), then moved away, the
// pointer has ended the run for good; nothing was clicked.
TEST(Desktop, APointerInACornerStopsAnImageSearchForGood) {
    Stage stage;
    test::ProgramFolder folder;
    fs::create_directories(folder.dir / "images");
    json profile = json::object();
    profile["message"] = status_text;
    profile["pause"] = 0;
    for (const char* name : {"icon", "field", "save"})
        stage.cut(name, folder.dir / "images" / (std::string(name) + ".ppm"));
    profile["icon_image"] = "images/icon.ppm";
    profile["status_image"] = "images/field.ppm";
    profile["save_button_image"] = "images/save.ppm";
    json config = json::object();
    config["_app"] = app(stage);
    config["default"] = profile;
    folder.write("config.json", config.dump(2));
    const test::XDesktopOptions screen;
    ASSERT_TRUE(test::warp_pointer(screen.width - 1, screen.height - 1));
    std::thread away;
    const auto r = folder.run({.own_network = false,
                               .stop_at_log_text = std::nullopt,
                               .limit = std::chrono::seconds(60),
                               .program = std::nullopt,
                               .act_at_log_text = "Процесс запущен",
                               .act = [&](pid_t) {
                                   away = std::thread([] {
                                       std::this_thread::sleep_for(std::chrono::seconds(4));
                                       test::warp_pointer(400, 300);
                                   });
                               }});
    if (away.joinable()) away.join();
    EXPECT_EQ(r.exit_status, 2) << whole_log(r);
    EXPECT_EQ(last_line(r).rfind("[ERROR] Непредвиденная ошибка: автоматизация остановлена: указатель мыши в углу", 0),
              0u)
        << whole_log(r);
    EXPECT_EQ(stage.events(), "");
    EXPECT_EQ(stage.saved(), std::nullopt);
}

// A point off every monitor is never clicked: the target's ERROR names why, and the run ends
// normally with the status as it was.
TEST(Desktop, AnIconOffTheScreenEndsTheRunWithItsReason) {
    Stage stage;
    test::ProgramFolder folder;
    json profile = pixel_profile(stage);
    profile["icon_position"] = {-2000, 29};
    const auto r = run(folder, app(stage), profile);
    EXPECT_EQ(r.exit_status, 0) << whole_log(r);
    const std::string point =
        "(" + std::to_string(stage.window[0] - 2000) + ", " + std::to_string(stage.window[1] + 29) + ")";
    EXPECT_TRUE(has_line(
        r, "[WARNING] Щелчок в точке " + point + " для icon_position не сделан: точка не лежит ни на одном мониторе"))
        << whole_log(r);
    EXPECT_EQ(last_line(r), "[ERROR] Иконка не нажата: точка не лежит ни на одном мониторе") << whole_log(r);
    EXPECT_EQ(stage.events(), "");
    EXPECT_EQ(stage.saved(), std::nullopt);
}

TEST(Desktop, TextStaysOnTheClipboardAfterTheProgramEnds) {
    Stage stage;
    test::ProgramFolder folder;
    const auto r = run(folder, app(stage), pixel_profile(stage));
    ASSERT_EQ(r.exit_status, 0) << whole_log(r);
    std::string pasted;
    EXPECT_EQ(test::run_tool({"xclip", "-o", "-selection", "clipboard"}, &pasted), 0);
    EXPECT_EQ(pasted, status_text);
}

std::string proc_file(pid_t pid, const std::string& name) {
    return read_file("/proc/" + std::to_string(pid) + "/" + name);
}

std::size_t status_kib(pid_t pid, const std::string& key) {
    std::istringstream in(proc_file(pid, "status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
    return 0;
}

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> parts;
    for (std::size_t at = 0, end; (end = s.find('\0', at)) != std::string::npos; at = end + 1)
        parts.push_back(s.substr(at, end - at));
    return parts;
}

// What the keeper may hold at its peak: a plain build with its X connection takes about 3 MiB, and
// the text itself once. The sanitizers of the test builds add their runtime and the instrumented
// image (about 21 MiB resident in all, measured), and the shadow of the text read in (an eighth).
std::size_t keeper_limit_kib(std::size_t text_bytes) {
    std::size_t limit = 8 * 1024 + text_bytes / 1024;
#ifdef __SANITIZE_ADDRESS__
    limit += 24 * 1024 + text_bytes / 8 / 1024;
#endif
    return limit;
}

// Numbered lines of Cyrillic and emoji, so that a piece lost, doubled or swapped shows.
std::string long_status(std::size_t at_least) {
    std::string text;
    for (int line = 0; text.size() < at_least; ++line) text += "строка " + std::to_string(line) + ": на встрече 🌴\n";
    return text;
}

// After the run, the text is served by a process of its own, started afresh: its memory is the
// text and little else, whatever the run had (a huge config, a huge status, the image module).
TEST(Desktop, TheClipboardKeeperHoldsTheTextAndNothingOfTheRun) {
    const struct Case {
        const char* name;
        std::string text;
        std::size_t extra_keys;
        bool images;
    } cases[] = {
        {"Cyrillic and emoji, image targets", status_text, 0, true},
        {"a 50 MiB status", long_status(50 * 1024 * 1024), 0, false},
        {"a config of a million keys", status_text, 1'000'000, false},
    };
    Stage stage;
    test::XConnection x;
    test::SelectionReader reader{x};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ProgramFolder folder;
        json profile = pixel_profile(stage, c.text);
        if (c.images) {
            stage.cut("icon", folder.dir / "icon.ppm");
            profile["icon_image"] = "icon.ppm";
        }
        json config = json::object();
        config["_app"] = app(stage);
        config["default"] = profile;
        std::string config_text = config.dump();
        if (c.extra_keys > 0) {
            // Keys that name no network, between the two blocks the run uses.
            std::string keys;
            for (std::size_t i = 0; i < c.extra_keys; ++i) keys += "\"k" + std::to_string(i) + "\": 0, ";
            config_text.insert(1, keys);
        }
        folder.write("config.json", config_text);
        const auto started = std::chrono::steady_clock::now();
        const auto r = folder.run({.own_network = false,
                                   .stop_at_log_text = std::nullopt,
                                   .limit = std::chrono::seconds(120),
                                   .program = std::nullopt});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(r.exit_status, 0) << whole_log(r).substr(0, 2000);
        // Not through strip_time: its pattern recurses once per character of a 50 MiB line.
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.back().find("[INFO] Статус установлен: "), std::string("YYYY-MM-DD hh:mm:ss ").size())
            << r.log.back().substr(0, 200);

        const pid_t keeper = test::selection_owner_pid(x);
        ASSERT_GT(keeper, 0);
        std::string pasted;
        EXPECT_EQ(test::run_tool({"timeout", "60", "xclip", "-o", "-selection", "clipboard"}, &pasted), 0);
        EXPECT_TRUE(pasted == c.text) << pasted.size() << " bytes instead of " << c.text.size();

        const std::size_t peak = status_kib(keeper, "VmHWM");
        std::cout << c.name << ": run " << seconds << " s; keeper VmHWM " << peak << " KiB, VmRSS "
                  << status_kib(keeper, "VmRSS") << " KiB\n";
        EXPECT_GT(peak, 0u);
        EXPECT_LE(peak, keeper_limit_kib(c.text.size()));

        // The program itself, under its own name, with nothing of the text in its command line or
        // environment, which other users can read.
        const fs::path program = folder.dir / "status_automation";
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(keeper) + "/exe"), program);
        EXPECT_EQ(proc_file(keeper, "comm"), program.filename().string().substr(0, 15) + "\n");
        const std::string cmdline = proc_file(keeper, "cmdline");
        const std::vector<std::string> argv = split_nul(cmdline);
        EXPECT_EQ(argv.size(), 2u);
        EXPECT_EQ(argv.empty() ? "" : argv[0], program.string());
        const std::string needle = c.text.substr(0, 40);
        EXPECT_EQ(cmdline.find(needle), std::string::npos);
        for (const std::string& entry : split_nul(proc_file(keeper, "environ"))) {
            const std::string name = entry.substr(0, entry.find('='));
            EXPECT_TRUE(name == "DISPLAY" || name == "XAUTHORITY") << entry;
            EXPECT_EQ(entry.find(needle), std::string::npos);
        }
        const std::string maps = proc_file(keeper, "maps");
        for (const char* library : {"opencv", "glib", "status_automation_opencv"})
            EXPECT_EQ(maps.find(library), std::string::npos) << library;
        int sockets = 0;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(keeper) + "/fd")) {
            const std::string fd = entry.path().filename().string();
            std::error_code ec;
            const std::string target = fs::read_symlink(entry.path(), ec).string();
            if (fd == "0" || fd == "1" || fd == "2") EXPECT_EQ(target, "/dev/null") << fd;
            else if (target.rfind("socket:", 0) == 0) ++sockets;
            else ADD_FAILURE() << "fd " << fd << ": " << target;
        }
        EXPECT_EQ(sockets, 1);

        // An application copying text of its own ends the keeper.
        XSetSelectionOwner(x.display, x.atom("CLIPBOARD"), reader.window, CurrentTime);
        XSync(x.display, False);
        EXPECT_TRUE(test::process_ends(keeper));
    }
}

// The processes whose executable is `program`, and whether any of them has `file` open.
std::vector<pid_t> processes_of(const fs::path& program) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) == program) found.push_back(std::stoi(name));
    }
    return found;
}

bool has_open(pid_t pid, const fs::path& file) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == file) return true;
    return false;
}

TEST(Desktop, AClipboardKeeperLeftByARunDoesNotHoldTheFolder) {
    Stage stage;
    test::ProgramFolder folder;
    auto r = run(folder, app(stage), pixel_profile(stage, "Первый"));
    ASSERT_EQ(r.exit_status, 0) << whole_log(r);
    const std::vector<pid_t> keepers = processes_of(folder.dir / "status_automation");
    ASSERT_EQ(keepers.size(), 1u) << "the keeper serves the pasted text";
    EXPECT_FALSE(has_open(keepers[0], folder.dir / "status_automation.lock"));
    r = run(folder, app(stage), pixel_profile(stage));
    EXPECT_EQ(r.exit_status, 0) << whole_log(r);
    EXPECT_EQ(stage.saved(), status_text);
    EXPECT_EQ(last_line(r), "[INFO] Статус установлен: " + status_text) << whole_log(r);
}

TEST(Desktop, WithoutAWindowRectanglePixelsAreScreenPoints) {
    Stage stage;
    test::ProgramFolder folder;
    // A wmctrl that lists the window once, to activate it, and then no more, under an id the X
    // server does not know: no rectangle, from the server, by title or by process id.
    test::FakeTools tools;
    tools.script("wmctrl", "[ \"$1\" = -l ] && [ ! -e listed ] && : > listed && echo '0x7ffffff0 0 " +
                               std::to_string(stage.pid) + " 1 1 10 10 host " + title + "'\nexit 0");
    json profile = pixel_profile(stage);
    const Box& w = stage.inside.at("window");
    for (const auto& [key, name] :
         {std::pair{"icon_position", "icon"}, {"status_position", "field"}, {"save_button_position", "save"}}) {
        const Box& b = stage.inside.at(name);
        profile[key] = {w[0] + b[0] + b[2] / 2, w[1] + b[1] + b[3] / 2};
    }
    profile["status_position_rel"] = {0.01, 0.01};  // fractions need a window: not used
    const auto r = run(folder, app(stage), profile);
    int warnings = 0;
    for (const auto& l : r.log)
        warnings += test::strip_time(l) == "[WARNING] Позиция окна не получена; координаты считаются абсолютными.";
    EXPECT_EQ(warnings, 1) << whole_log(r);
    EXPECT_EQ(stage.events(), "icon\nsave\n");
    EXPECT_EQ(stage.saved(), status_text);
}

TEST(Desktop, WithoutAUsableImageModuleTheSearchSaysWhy) {
    enum class Put { nothing, other_version, cut_short, fifo };
    const struct {
        const char* name;
        Put put;  // what is put in the module's place
        const char* reason;
    } cases[] = {
        {"missing", Put::nothing, "status_automation_opencv.so: cannot open shared object file"},
        {"another interface version", Put::other_version, "версия модуля не совпадает с программой"},
        // The loader would map segments past the end of the file: SIGBUS at their first touch.
        {"cut short", Put::cut_short, "beyond its 20000 bytes (the file is cut short), not loaded"},
        // dlopen would wait for a writer for ever.
        {"a FIFO", Put::fifo, "status_automation_opencv.so: not a regular file, not loaded"},
    };
    Stage stage;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ProgramFolder folder;
        const fs::path module = folder.dir / "status_automation_opencv.so";
        fs::remove(module);
        if (c.put == Put::other_version) fs::copy_file(SA_OTHER_VERSION_MODULE, module);
        if (c.put == Put::cut_short) {
            fs::copy_file(SA_OPENCV_MODULE, module);
            fs::resize_file(module, 20000);  // as `head -c 20000` leaves it
        }
        if (c.put == Put::fifo) {
            ASSERT_EQ(::mkfifo(module.c_str(), 0644), 0);
        }
        stage.cut("icon", folder.dir / "icon.ppm");
        json profile = pixel_profile(stage);
        profile["icon_image"] = "icon.ppm";
        const auto r = run(folder, app(stage), profile);
        EXPECT_EQ(r.signal, 0) << whole_log(r);
        EXPECT_EQ(r.exit_status, 0) << whole_log(r);
        int unavailable = 0;
        for (const auto& l : r.log) {
            const std::string line = test::strip_time(l);
            if (line.rfind("[WARNING] Поиск по картинке недоступен: OpenCV (" + module.string() + "): ", 0) == 0) {
                ++unavailable;
                EXPECT_NE(line.find(c.reason), std::string::npos) << line;
            }
        }
        EXPECT_EQ(unavailable, 3) << whole_log(r);
        EXPECT_TRUE(has_line(r, "[WARNING] Изображение на экране не найдено (OpenCV): icon.ppm"));
        EXPECT_EQ(last_line(r), "[ERROR] Не найдена картинка иконки: icon.ppm");
        EXPECT_EQ(stage.events(), "");
    }
}

TEST(Desktop, ASaveButtonOnlyAnImageCanFindWithoutTheModuleLeavesTheOldStatus) {
    Stage stage;
    test::ProgramFolder folder;
    const fs::path module = folder.dir / "status_automation_opencv.so";
    fs::remove(module);
    stage.cut("save", folder.dir / "save.ppm");
    json profile = pixel_profile(stage);
    profile.erase("save_button_position");
    profile["save_button_image"] = "save.ppm";
    const auto r = run(folder, app(stage), profile);
    EXPECT_EQ(r.exit_status, 0) << whole_log(r);
    ASSERT_GE(r.log.size(), 2u) << whole_log(r);
    EXPECT_EQ(test::strip_time(r.log[r.log.size() - 2])
                  .rfind("[WARNING] Поиск по картинке недоступен: OpenCV (" + module.string() + "): ", 0),
              0u)
        << whole_log(r);
    EXPECT_EQ(last_line(r), "[ERROR] Не найдена картинка кнопки «Сохранить»: save.ppm") << whole_log(r);
    // Nothing clicked, typed or pasted: the field still holds the text it was started with, as a
    // click on its save button now shows.
    EXPECT_EQ(stage.events(), "");
    const Box& w = stage.inside.at("window");
    const Box& b = stage.inside.at("save");
    ASSERT_TRUE(sa::platform::click(w[0] + b[0] + b[2] / 2, w[1] + b[1] + b[3] / 2).ok);
    for (int i = 0; i < 250 && !stage.saved(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.saved(), "Старый статус");
}

TEST(Desktop, ADisplayThatDiesMidRunEndsTheRunWithItsReason) {
    // Killed while the program waits on it (stopped once the icon's click has landed, so that the
    // program's next question to it hangs, then killed), and at moments between actions.
    const struct {
        const char* name;
        int after_ms;  // 0: stopped once the icon's click has landed, killed a second later
        bool connection_held;
    } cases[] = {{"while the program waits on it", 0, true}, {"at 1.3 s", 1300, false}, {"at 2.5 s", 2500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        test::ProgramFolder folder;
        std::atomic<bool> done{false};
        std::thread killer([&] {
            const auto start = std::chrono::steady_clock::now();
            while (!done) {
                const bool now =
                    c.after_ms == 0 ? stage.events().find("icon") != std::string::npos
                                    : std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(c.after_ms);
                if (now) {
                    if (c.after_ms == 0) {
                        ::kill(stage.desktop.server, SIGSTOP);
                        std::this_thread::sleep_for(std::chrono::seconds(1));
                    }
                    ::kill(stage.desktop.server, SIGKILL);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto r = run(folder, app(stage), pixel_profile(stage));
        done = true;
        killer.join();
        // Never the status of a missing configuration, never without a word in the log. Between
        // actions, the stand-in dies with its display: the next check may find it gone first.
        const bool ended_first = last_line(r) == "[ERROR] Мессенджер завершился (PID " + std::to_string(stage.pid) +
                                                     "): действия прекращены.";
        EXPECT_EQ(r.exit_status, ended_first && !c.connection_held ? 0 : 2) << whole_log(r);
        if (!ended_first || c.connection_held) {
            EXPECT_EQ(last_line(r).rfind("[ERROR] Непредвиденная ошибка: ", 0), 0u) << whole_log(r);
        }
        if (c.connection_held) {
            const std::string reason =
                "Непредвиденная ошибка: соединение с X-сервером " + stage.desktop.display + " потеряно";
            EXPECT_EQ(last_line(r), "[ERROR] " + reason) << whole_log(r);
            EXPECT_NE(r.err.find("status_automation: " + reason), std::string::npos) << r.err;
        }
    }
}

// A stopped X server (SIGSTOP) accepts connections and answers nothing: every wait on it ends
// after DISPLAY_WAIT_LIMIT with status 2 and a line naming the display. Stopped before the run
// first needs the display, and once the icon's click has landed.
TEST(Desktop, AStoppedDisplayEndsTheRunAfterTheDisplayWait) {
    const struct {
        const char* name;
        bool after_icon;
        const char* events;
    } cases[] = {{"before the window is activated", false, ""}, {"after the icon's click", true, "icon\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        test::ProgramFolder folder;
        json config = json::object();
        config["_app"] = app(stage);
        config["default"] = pixel_profile(stage);
        config["default"]["pause"] = 1;  // the first case stops the server in this pause
        folder.write("config.json", config.dump());
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            while (!done && c.after_icon) {
                if (stage.events().find("icon") != std::string::npos) {
                    ::kill(stage.desktop.server, SIGSTOP);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const auto r =
            folder.run({.own_network = false,
                        .stop_at_log_text = std::nullopt,
                        .limit = std::chrono::seconds(int(sa::DISPLAY_WAIT_LIMIT) + 30),
                        .program = std::nullopt,
                        .act_at_log_text = c.after_icon ? std::nullopt : std::optional<std::string>("ожидание 1 сек"),
                        .act = [&](pid_t) { ::kill(stage.desktop.server, SIGSTOP); }});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        done = true;
        stopper.join();
        ::kill(stage.desktop.server, SIGCONT);
        const std::string reason = "Непредвиденная ошибка: X-сервер " + stage.desktop.display + " не отвечает " +
                                   std::to_string(int(sa::DISPLAY_WAIT_LIMIT)) + " с";
        EXPECT_EQ(r.exit_status, 2) << whole_log(r);
        EXPECT_EQ(last_line(r), "[ERROR] " + reason) << whole_log(r);
        EXPECT_NE(r.err.find("status_automation: " + reason), std::string::npos) << r.err;
        EXPECT_GE(took.count(), sa::DISPLAY_WAIT_LIMIT);
        EXPECT_LT(took.count(), sa::DISPLAY_WAIT_LIMIT + 10);
        EXPECT_EQ(stage.events(), c.events);
        EXPECT_EQ(stage.saved(), std::nullopt);
    }
}

}  // namespace
