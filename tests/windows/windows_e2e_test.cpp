// The whole program on the Windows desktop: status_automation.exe (and its image module) from a
// folder with Cyrillic letters in its name, against the Win32 stand-in messenger.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/paths.hpp"
#include "desktop/window.hpp"
#include "platform/capture.hpp"
#include "support/log_capture.hpp"
#include "support/png_file.hpp"
#include "support/temp_dir.hpp"
#include "support/win_process.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* title = "TeamChat — Главное окно";

struct Stage : ::testing::Test {
    fs::path root = test::make_temp_dir("sa-e2e-");
    fs::path folder = root / sa::path_from_text("Программа статуса");
    fs::path standin_dir = root / "standin";
    test::Child standin;
    std::map<std::string, sa::WindowRect> geometry;

    void SetUp() override {
        prepare_folder();
        start_standin();
    }
    void prepare_folder() {
        SetCursorPos(640, 400);  // away from the fail-safe's corners
        fs::create_directories(folder);
        fs::copy_file(test::own_folder() / "status_automation.exe", folder / "status_automation.exe");
    }
    // The stand-in, started anew: what it received before is gone with the old one's files.
    void start_standin() {
        standin.kill();
        std::error_code ec;
        fs::remove_all(standin_dir, ec);
        fs::create_directories(standin_dir);
        geometry.clear();
        standin = test::start(test::own_folder() / "standin_messenger_win.exe", {sa::path_text(standin_dir), title});
        ASSERT_TRUE(test::wait_for_file(standin_dir / "ready", 30));
        for (const std::string& line : test::read_lines(standin_dir / "geometry")) {
            std::istringstream in(line);
            std::string name;
            sa::WindowRect r;
            in >> name >> r.left >> r.top >> r.width >> r.height;
            geometry[name] = r;
        }
        ASSERT_EQ(geometry.size(), 4u);
    }
    void TearDown() override {
        standin.kill();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A control's centre as an offset from the window's outer corner.
    ordered_json offset(const std::string& control) const {
        const auto& w = geometry.at("window");
        const auto& c = geometry.at(control);
        return {c.left + c.width / 2 - w.left, c.top + c.height / 2 - w.top};
    }
    ordered_json fraction(const std::string& control) const {
        const auto& w = geometry.at("window");
        const auto& c = geometry.at(control);
        return {std::to_string((c.left + c.width / 2.0 - w.left) / w.width),
                std::to_string((c.top + c.height / 2.0 - w.top) / w.height)};
    }

    ordered_json config(const std::string& window_title, const ordered_json& targets,
                        const std::string& message) const {
        ordered_json app = {{"proc_name_windows", "standin_messenger_win.exe"}, {"window_title_windows", window_title}};
        ordered_json profile = {{"message", message}, {"pause", 0}};
        for (const auto& [k, v] : targets.items()) profile[k] = v;
        return {{"_app", app}, {"default", profile}};
    }

    // config.json with the controls' offsets, for the setup tool to find the window and its controls by.
    void write_offsets_config() const {
        test::write_text(folder / "config.json", config(title,
                                                        {{"icon_position", offset("icon")},
                                                         {"status_position", offset("field")},
                                                         {"save_button_position", offset("save")}},
                                                        "x")
                                                     .dump());
    }

    // Runs the program to its end; its log lines without time stamps (CR LF line ends).
    std::vector<std::string> run(const ordered_json& cfg, DWORD expected_status = 0) {
        test::write_text(folder / "config.json", cfg.dump());
        test::Child program = test::start(folder / "status_automation.exe", {});
        const auto status = program.wait(60);
        EXPECT_TRUE(status) << "the program did not end";
        if (status) {
            EXPECT_EQ(*status, expected_status);
        }
        return test::read_log_lines(folder / "status_automation.log");
    }

    // The control's area of a capture of the screen, as a PNG file: a template cut from what the
    // stand-in shows, as a user cuts one.
    void cut(const std::string& control, const fs::path& file) const {
        std::string error;
        const auto shot = sa::platform::capture_screen(error);
        ASSERT_TRUE(shot) << error;
        const auto& r = geometry.at(control);
        std::vector<std::uint8_t> rgb;
        for (int y = r.top; y < r.top + r.height; ++y)
            for (int x = r.left; x < r.left + r.width; ++x) {
                const std::uint8_t* p =
                    &shot->bgra[(std::size_t(y - shot->origin_y) * shot->width + (x - shot->origin_x)) * 4];
                rgb.insert(rgb.end(), {p[2], p[1], p[0]});
            }
        ASSERT_TRUE(test::Png::write(file, r.width, r.height, 3, rgb));
    }

    // The setup tool from the program's folder (copied there by the first call): its exit status
    // and what it printed.
    std::pair<DWORD, std::string> setup_tool(const std::vector<std::string>& args) const {
        const fs::path tool = folder / "status_automation_setup.exe";
        if (!fs::exists(tool)) fs::copy_file(test::own_folder() / "status_automation_setup.exe", tool);
        const fs::path out = root / "tool-output.txt";
        test::Child c = test::start(tool, args, out);
        const auto status = c.wait(60);
        return {status.value_or(999), test::read_text(out)};
    }
    // `cut NAME` of a control's area, given as the stand-in reported it.
    std::pair<DWORD, std::string> cut_with_the_tool(const std::string& name, const std::string& control) const {
        const auto& w = geometry.at("window");
        const auto& c = geometry.at(control);
        return setup_tool({"cut", name, std::to_string(c.left - w.left), std::to_string(c.top - w.top),
                           std::to_string(c.width), std::to_string(c.height)});
    }

    std::string saved() const { return test::read_text(standin_dir / "saved"); }
    std::vector<std::string> events() const { return test::read_lines(standin_dir / "events"); }
};

std::vector<std::string> expected_log(const std::string& message, const std::vector<std::string>& middle = {}) {
    std::vector<std::string> lines = {
        "[INFO] Текущий IP не в конфиге — используем профиль по ключу default.",
        "[INFO] IP совпадает с маской default, ожидание процесса standin_messenger_win.exe...",
        "[INFO] Ожидание процесса: standin_messenger_win.exe",
    };
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.push_back("[INFO] Статус установлен: " + message);
    return lines;
}

// The log without the line that names the stand-in's process id, which is checked on its own.
std::vector<std::string> without_pid_line(std::vector<std::string> lines, DWORD pid) {
    const std::string pid_line = "[INFO] Процесс запущен (PID " + std::to_string(pid) + "), ожидание 0 сек...";
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (*it == pid_line) {
            lines.erase(it);
            return lines;
        }
    }
    lines.push_back("(no line: " + pid_line + ")");
    return lines;
}

TEST_F(Stage, PixelTargetsSetACyrillicStatus) {
    const std::string message = "Обед до 14:00 🍲";
    const auto log = run(config(title,
                                {{"icon_position", offset("icon")},
                                 {"status_position", offset("field")},
                                 {"save_button_position", offset("save")}},
                                message));
    EXPECT_EQ(without_pid_line(log, standin.pid), expected_log(message));
    EXPECT_EQ(saved(), message);
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"}));
}

TEST_F(Stage, FractionTargetsAndAPartOfTheTitleInAnotherCase) {
    const std::string message = "На встрече";
    const auto log = run(config("главное",
                                {{"icon_position_rel", fraction("icon")},
                                 {"status_position_rel", fraction("field")},
                                 {"save_button_position_rel", fraction("save")}},
                                message));
    EXPECT_EQ(without_pid_line(log, standin.pid), expected_log(message));
    EXPECT_EQ(saved(), message);
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"}));
}

TEST_F(Stage, TitleThatMatchesNothingIsFoundThroughTheProcessId) {
    const std::string message = "В отпуске";
    const auto log = run(config("Нет такого окна",
                                {{"icon_position", offset("icon")},
                                 {"status_position", offset("field")},
                                 {"save_button_position_rel", fraction("save")}},
                                message));
    EXPECT_EQ(without_pid_line(log, standin.pid),
              expected_log(message, {"[INFO] Окно активировано по PID процесса (заголовок не совпал)."}));
    EXPECT_EQ(saved(), message);
}

// The controls by their accessible names, through Active Accessibility: no position or image at all.
TEST_F(Stage, AccessibleTargetsSetTheStatus) {
    const std::string message = "Обед до 14:00 🍲";
    const auto log = run(config(title,
                                {{"icon_accessible", {{"name", "Set a status"}}},
                                 {"status_accessible", {{"role", "text"}, {"name", "Status"}}},
                                 {"save_button_accessible", {{"name", "Save"}}}},
                                message));
    EXPECT_EQ(without_pid_line(log, standin.pid), expected_log(message));
    EXPECT_EQ(saved(), message);
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"}));
}

// Acting without input: the field's text set through the tree; Wine's buttons name no default
// action (Windows' say "Press"), so each is clicked, with the warning that says why.
TEST_F(Stage, ActingWithoutInputSetsTheTextThroughTheTreeAndClicksWhatWineCannotPress) {
    const std::string message = "Без клавиатуры ✓";
    const auto log = run(config(title,
                                {{"act_without_input", true},
                                 {"icon_accessible", {{"name", "Set a status"}}},
                                 {"status_accessible", {{"role", "text"}, {"name", "Status"}}},
                                 {"save_button_accessible", {{"name", "Save"}}}},
                                message));
    std::string joined;
    for (const auto& l : log) joined += l + "\n";
    EXPECT_EQ(saved(), message) << joined;
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"})) << joined;
    EXPECT_NE(joined.find("[INFO] Действия через дерево доступности, без мыши, клавиатуры и буфера обмена "
                          "(act_without_input)."),
              std::string::npos)
        << joined;
    for (const char* value : {R"({"name":"Set a status"})", R"({"name":"Save"})"})
        EXPECT_NE(joined.find(std::string("[WARNING] Элемент ") + value +
                              " не выполняет действие через дерево доступности: у элемента нет действия"),
                  std::string::npos)
            << value << "\n"
            << joined;
    EXPECT_EQ(joined.find("не принимает текст"), std::string::npos) << "the field took its text: " << joined;
}

// A name the messenger's tree does not have: said once the lookup has given up, then the position serves.
TEST_F(Stage, AnAccessibleNameThatIsNotThereFallsBackToThePosition) {
    const std::string message = "На встрече";
    const auto log = run(config(title,
                                {{"icon_accessible", {{"name", "Нет такой кнопки"}}},
                                 {"icon_position", offset("icon")},
                                 {"status_accessible", {{"role", "text"}, {"name", "Status"}}},
                                 {"save_button_accessible", {{"name", "Save"}}}},
                                message));
    EXPECT_EQ(
        without_pid_line(log, standin.pid),
        expected_log(message, {"[WARNING] Элемент {\"name\":\"Нет такой кнопки\"} не найден в дереве доступности: "
                               "в окнах мессенджера нет такого показанного элемента"}));
    EXPECT_EQ(saved(), message);
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"}));
}

TEST_F(Stage, PointerInACornerStopsTheRunWithItsStatusAndReason) {
    ASSERT_TRUE(SetCursorPos(GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)));
    const auto log = run(config(title,
                                {{"icon_position", offset("icon")},
                                 {"status_position", offset("field")},
                                 {"save_button_position", offset("save")}},
                                "x"),
                         2);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "[ERROR] Непредвиденная ошибка: автоматизация остановлена: указатель мыши в углу экрана (" +
                              std::to_string(GetSystemMetrics(SM_XVIRTUALSCREEN)) + ", " +
                              std::to_string(GetSystemMetrics(SM_YVIRTUALSCREEN)) + ")");
    EXPECT_TRUE(events().empty());
}

// The module beside the program, as the build ships them.
void ship_module(const fs::path& folder, const char* module = "status_automation_opencv.dll") {
    fs::copy_file(test::own_folder() / module, folder / "status_automation_opencv.dll");
}

TEST_F(Stage, ImageTargetsCutFromTheScreenSetTheStatus) {
    ship_module(folder);
    const fs::path images = folder / sa::path_from_text("картинки");
    fs::create_directories(images);
    cut("icon", images / sa::path_from_text("значок.png"));
    cut("field", images / sa::path_from_text("поле.png"));
    const fs::path save = images / sa::path_from_text("кнопка.png");
    cut("save", save);
    const std::string message = "На связи 🚀";
    const auto log = run(config(title,
                                {{"icon_image", "картинки/значок.png"},
                                 {"status_image", "картинки/поле.png"},
                                 {"save_button_image", sa::path_text(save)},
                                 {"icon_position", {1, 1}}},  // never used: the image decides
                                message));
    EXPECT_EQ(without_pid_line(log, standin.pid), expected_log(message));
    EXPECT_EQ(saved(), message);
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"}));
}

TEST_F(Stage, ImageNotOnTheScreenStopsTheSequence) {
    ship_module(folder);
    cut("icon", folder / "icon.png");
    std::vector<std::uint8_t> noise(32 * 20 * 3);
    std::uint32_t state = 5;
    for (auto& v : noise) v = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    ASSERT_TRUE(test::Png::write(folder / sa::path_from_text("шум.png"), 32, 20, 3, noise));
    const auto log = run(config(
        title, {{"icon_image", "icon.png"}, {"status_position", offset("field")}, {"save_button_image", "шум.png"}},
        "x"));
    std::vector<std::string> expected = expected_log("x");
    expected.pop_back();
    expected.push_back("[WARNING] Изображение на экране не найдено: шум.png");
    expected.push_back("[ERROR] Не найдена картинка кнопки «Сохранить»: шум.png");
    EXPECT_EQ(without_pid_line(log, standin.pid), expected);
    EXPECT_EQ(events(), (std::vector<std::string>{"icon"}));
    EXPECT_EQ(saved(), "");
}

TEST_F(Stage, TemplateThatCannotBeDecodedIsReportedAndNothingIsClicked) {
    ship_module(folder);
    test::write_text(folder / sa::path_from_text("значок.png"), "\x89PNG\r\n\x1a\nnot an image");
    const auto log = run(config(
        title,
        {{"icon_image", "значок.png"}, {"status_position", offset("field")}, {"save_button_position", offset("save")}},
        "x"));
    const std::string path = sa::path_text(folder / sa::path_from_text("значок.png"));
    std::vector<std::string> expected = expected_log("x");
    expected.pop_back();
    for (const char* attempt : {"1", "2", "3"})
        expected.push_back(std::string("[WARNING] Поиск по картинке значок.png (попытка ") + attempt +
                           "): не удалось прочитать изображение " + path +
                           ": imdecode: not an image OpenCV can decode");
    expected.push_back("[WARNING] Изображение на экране не найдено: значок.png");
    expected.push_back("[ERROR] Не найдена картинка иконки: значок.png");
    EXPECT_EQ(without_pid_line(log, standin.pid), expected);
    EXPECT_TRUE(events().empty());
}

// Without the module beside it, the program says why the image search is unavailable.
TEST_F(Stage, ImageTargetsWithoutTheModuleSayWhyTheSearchIsUnavailable) {
    fs::create_directories(folder / sa::path_from_text("картинки"));
    test::write_text(folder / sa::path_from_text("картинки/значок.png"), "not decoded: the module is missing");
    const auto log = run(config(title,
                                {{"icon_image", "картинки/значок.png"},
                                 {"status_position", offset("field")},
                                 {"save_button_position", offset("save")}},
                                "x"));
    const std::string dll = sa::path_text(folder / "status_automation_opencv.dll");
    std::vector<std::string> expected = expected_log("x");
    expected.pop_back();
    const std::string unavailable = "[WARNING] Поиск по картинке недоступен: OpenCV (" + dll + "): LoadLibraryExW: ";
    std::vector<std::string> got = without_pid_line(log, standin.pid);
    // The icon has only its image: the run ends before its first click, with the reason once.
    ASSERT_EQ(got.size(), expected.size() + 2) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]);
    EXPECT_EQ(got[expected.size()].rfind(unavailable, 0), 0u) << got[expected.size()];
    EXPECT_EQ(got.back(), "[ERROR] Не найдена картинка иконки: картинки/значок.png");
    EXPECT_TRUE(events().empty());
}

// A save button that only an image can find, when no image can be looked for: the run ends before
// its first click, and the field keeps its text.
TEST_F(Stage, ASaveButtonOnlyAnImageCanFindWithoutAUsableModuleLeavesTheFieldAlone) {
    const struct {
        const char* name;
        bool cut_short;  // the module cut short, as `head -c 20000` leaves it; else none at all
        const char* reason;
    } cases[] = {
        {"no module", false, "LoadLibraryExW: "},
        {"module cut short", true, "beyond its 20000 bytes (the file is cut short), not loaded"},
    };
    cut("save", folder / "save.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dll = folder / "status_automation_opencv.dll";
        fs::remove(dll);
        if (c.cut_short) {
            ship_module(folder);
            fs::resize_file(dll, 20000);
        }
        const auto log = run(config(title,
                                    {{"icon_position", offset("icon")},
                                     {"status_position", offset("field")},
                                     {"save_button_image", "save.png"}},
                                    "x"));
        ASSERT_GE(log.size(), 2u);
        const std::string unavailable = "[WARNING] Поиск по картинке недоступен: OpenCV (" + sa::path_text(dll) + "): ";
        EXPECT_EQ(log[log.size() - 2].rfind(unavailable, 0), 0u) << log[log.size() - 2];
        EXPECT_NE(log[log.size() - 2].find(c.reason), std::string::npos) << log[log.size() - 2];
        EXPECT_EQ(log.back(), "[ERROR] Не найдена картинка кнопки «Сохранить»: save.png");
        EXPECT_TRUE(events().empty());
        EXPECT_EQ(saved(), "");
    }
}

// Two starts in one folder: the second finds the first holding the lock, appends its line to
// the first's log and ends with status 2; the first sets the status.
TEST_F(Stage, ASecondStartWhileARunHoldsTheFolderEndsWithItsLine) {
    ordered_json cfg = config(title,
                              {{"icon_position", offset("icon")},
                               {"status_position", offset("field")},
                               {"save_button_position", offset("save")}},
                              "Первый");
    cfg["default"]["pause"] = 2;
    test::write_text(folder / "config.json", cfg.dump());
    test::Child first = test::start(folder / "status_automation.exe", {});
    bool pausing = false;
    for (int i = 0; i < 300 && !pausing; ++i) {
        for (const auto& line : test::read_log_lines(folder / "status_automation.log"))
            pausing = pausing || line.find("ожидание 2 сек") != std::string::npos;
        if (!pausing) Sleep(20);
    }
    ASSERT_TRUE(pausing);
    test::Child second = test::start(folder / "status_automation.exe", {});
    EXPECT_EQ(second.wait(30), std::optional<DWORD>(2));
    EXPECT_EQ(first.wait(60), std::optional<DWORD>(0));
    const auto log = test::read_log_lines(folder / "status_automation.log");
    const std::string refused = "[ERROR] Программа уже работает из этой папки: блокировку " +
                                sa::path_text(folder / "status_automation.lock") +
                                " держит другой запуск. Этот запуск завершён, ничего не сделано.";
    std::vector<std::string> expected = expected_log("Первый");
    expected.insert(expected.begin() + 3,
                    {"[INFO] Процесс запущен (PID " + std::to_string(standin.pid) + "), ожидание 2 сек...", refused});
    EXPECT_EQ(log, expected);
    EXPECT_EQ(saved(), "Первый");
}

// A stand-in module that leaves a file when it is loaded: a run with positions only never loads
// it, a run with an image target does (and refuses it for its interface version).
TEST_F(Stage, OnlyImageTargetsLoadTheModule) {
    ship_module(folder, "marker_module.dll");
    const std::string message = "Без картинок";
    auto log = run(config(title,
                          {{"icon_position", offset("icon")},
                           {"status_position", offset("field")},
                           {"save_button_position", offset("save")}},
                          message));
    EXPECT_EQ(without_pid_line(log, standin.pid), expected_log(message));
    EXPECT_FALSE(fs::exists(folder / "module-loaded"));

    cut("icon", folder / "icon.png");
    log = run(config(
        title,
        {{"icon_image", "icon.png"}, {"status_position", offset("field")}, {"save_button_position", offset("save")}},
        message));
    EXPECT_TRUE(fs::exists(folder / "module-loaded"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "[ERROR] Не найдена картинка иконки: icon.png");
    const std::string refused = "[WARNING] Поиск по картинке недоступен: OpenCV (" +
                                sa::path_text(folder / "status_automation_opencv.dll") +
                                "): версия модуля не совпадает с программой";
    // Said once, before the first click: the icon has no position to go on with.
    EXPECT_EQ(std::count(log.begin(), log.end(), refused), 1) << ::testing::PrintToString(log);
}

// The setup tool from the same folder: `check` and `cut` see the window and its controls, and
// the stand-in receives nothing from either; the cut template then serves a real run.
TEST_F(Stage, SetupToolChecksAndCutsWithoutTouchingTheWindow) {
    ship_module(folder);
    write_offsets_config();
    const fs::path picture = folder / sa::path_from_text("проверка.png");
    auto [status, out] = setup_tool({"check", "--picture", sa::path_text(picture)});
    EXPECT_EQ(status, 0u) << out;
    EXPECT_NE(out.find("Window: found by its title at"), std::string::npos) << out;
    EXPECT_NE(out.find("All three targets resolve."), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(picture));

    std::tie(status, out) = cut_with_the_tool("icon", "icon");
    EXPECT_EQ(status, 0u) << out;
    EXPECT_NE(out.find("For config.json: \"icon_image\": \"images/icon.png\""), std::string::npos) << out;
    EXPECT_NE(out.find("found where it was cut"), std::string::npos) << out;
    EXPECT_TRUE(events().empty());

    const auto log = run(config(title,
                                {{"icon_image", "images/icon.png"},
                                 {"status_position", offset("field")},
                                 {"save_button_position", offset("save")}},
                                "Обед"));
    EXPECT_EQ(without_pid_line(log, standin.pid), expected_log("Обед"));
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"}));
}

// The desktop at another scale: Wine draws at the DPI of the prefix's LogPixels value
// (HKCU\Control Panel\Desktop, else the machine's Hardware Profiles one, 96 in a new prefix),
// which each Wine process reads as it starts. The value is changed here for the stand-in and the
// programs started after it, so these tests run in a Wine prefix of their own
// (tests/windows/own_prefix.sh), alone on the display: the other tests keep drawing at 96 DPI.
struct DisplayScale : Stage {
    void SetUp() override {
        const char* own = std::getenv("SA_TEST_OWN_WINEPREFIX");
        ASSERT_TRUE(own != nullptr && std::string(own) == "1")
            << "these tests change the Wine prefix's DPI: run them through tests/windows/own_prefix.sh";
        prepare_folder();
        ship_module(folder);
    }
    void TearDown() override {
        set_desktop_dpi(std::nullopt);
        Stage::TearDown();
    }

    // The DPI that Wine processes started from now on draw at; none: the prefix's own.
    static void set_desktop_dpi(std::optional<DWORD> dpi) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const LONG r =
            dpi ? RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*dpi), sizeof *dpi)
                : RegDeleteValueW(key, L"LogPixels");
        RegCloseKey(key);
        EXPECT_TRUE(r == ERROR_SUCCESS || (!dpi && r == ERROR_FILE_NOT_FOUND)) << r;
    }

    // The stand-in drew each control `factor` times its size at 96 DPI.
    void expect_controls_scaled(const std::map<std::string, sa::WindowRect>& at_96, double factor) const {
        for (const char* control : {"icon", "field", "save"}) {
            SCOPED_TRACE(control);
            EXPECT_EQ(geometry.at(control).width, std::lround(at_96.at(control).width * factor));
            EXPECT_EQ(geometry.at(control).height, std::lround(at_96.at(control).height * factor));
        }
    }

    // What `check` says of the image targets of config.json, one line each.
    std::vector<std::string> checked_targets() const {
        const auto [status, out] = setup_tool({"check"});
        EXPECT_EQ(status, 0u) << out;
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.find(": image ") != std::string::npos) lines.push_back(line);
        return lines;
    }
};

// A template cut on a desktop at 100 % (its file says no resolution: 96 DPI) serves a messenger
// drawn at 150 %. Only the icon's: it is a picture, which keeps its shape at any scale, while the
// system draws the field's and the button's text and frames anew for the DPI rather than scaling
// them (the button's 96 DPI template made half as large again scores 0.73 where the button is),
// so those two are found by their names.
TEST_F(DisplayScale, ATemplateCutAt96DpiIsFoundWhereTheMessengerIsDrawnAt144) {
    ASSERT_NO_FATAL_FAILURE(start_standin());
    const auto at_96 = geometry;
    cut("icon", folder / "icon.png");

    set_desktop_dpi(144);
    ASSERT_NO_FATAL_FAILURE(start_standin());
    ASSERT_NO_FATAL_FAILURE(expect_controls_scaled(at_96, 1.5));
    const std::string message = "Обед до 14:00 🍲";
    const ordered_json cfg = config(title,
                                    {{"icon_image", "icon.png"},
                                     {"status_accessible", {{"role", "text"}, {"name", "Status"}}},
                                     {"save_button_accessible", {{"name", "Save"}}}},
                                    message);
    test::write_text(folder / "config.json", cfg.dump());
    const auto checked = checked_targets();
    ASSERT_EQ(checked.size(), 1u) << ::testing::PrintToString(checked);
    EXPECT_NE(checked[0].find(", scale 150 %,"), std::string::npos) << checked[0];

    const auto log = run(cfg);
    EXPECT_EQ(without_pid_line(log, standin.pid), expected_log(message));
    EXPECT_EQ(saved(), message);
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"}));
}

// Templates that `cut` takes from a messenger drawn at 150 % record 144 DPI, and serve the
// messenger drawn at 100 %: drawn smaller, the field's and the button's text and frames still
// look like the templates made smaller.
TEST_F(DisplayScale, TemplatesCutAt144DpiRecordItAndAreFoundWhereTheMessengerIsDrawnAt96) {
    ASSERT_NO_FATAL_FAILURE(start_standin());
    const auto at_96 = geometry;

    set_desktop_dpi(144);
    ASSERT_NO_FATAL_FAILURE(start_standin());
    ASSERT_NO_FATAL_FAILURE(expect_controls_scaled(at_96, 1.5));
    write_offsets_config();
    // 144 DPI in pixels per metre, both ways, and the unit: the metre.
    const std::vector<std::uint8_t> phys_144 = {0, 0, 0x16, 0x25, 0, 0, 0x16, 0x25, 1};
    for (const auto& [name, control] : {std::pair{"icon", "icon"}, {"status", "field"}, {"save_button", "save"}}) {
        SCOPED_TRACE(name);
        const auto [status, out] = cut_with_the_tool(name, control);
        EXPECT_EQ(status, 0u) << out;
        EXPECT_NE(out.find("found where it was cut"), std::string::npos) << out;
        EXPECT_EQ(test::Png::chunk_data(folder / "images" / (std::string(name) + ".png"), "pHYs"), phys_144);
    }
    EXPECT_TRUE(events().empty());

    set_desktop_dpi(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(start_standin());
    ASSERT_NO_FATAL_FAILURE(expect_controls_scaled(at_96, 1));
    const std::string message = "На связи 🚀";
    const ordered_json cfg = config(title,
                                    {{"icon_image", "images/icon.png"},
                                     {"status_image", "images/status.png"},
                                     {"save_button_image", "images/save_button.png"}},
                                    message);
    test::write_text(folder / "config.json", cfg.dump());
    // Before the run, which leaves other text in the field and the focus on the button.
    const auto checked = checked_targets();
    ASSERT_EQ(checked.size(), 3u) << ::testing::PrintToString(checked);
    for (const std::string& line : checked) EXPECT_NE(line.find(", scale 67 %,"), std::string::npos) << line;

    const auto log = run(cfg);
    EXPECT_EQ(without_pid_line(log, standin.pid), expected_log(message));
    EXPECT_EQ(saved(), message);
    EXPECT_EQ(events(), (std::vector<std::string>{"icon", "save"}));
}

// Start at log-in through the per-user Run key, from a folder with a space and Cyrillic letters.
TEST(Autostart, RunValueNamesTheProgramAndOffRemovesIt) {
    const fs::path root = test::make_temp_dir("sa-autostart-");
    const fs::path folder = root / sa::path_from_text("Программа статуса");
    fs::create_directories(folder);
    fs::copy_file(test::own_folder() / "status_automation_setup.exe", folder / "status_automation_setup.exe");
    const fs::path out = root / "out.txt";
    auto run = [&](const fs::path& program, const std::vector<std::string>& args) {
        test::Child c = test::start(program, args, out);
        return c.wait(60).value_or(999);
    };
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const fs::path reg = fs::path(system) / "reg.exe";
    const std::vector<std::string> query = {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                                            "status_automation"};

    ASSERT_EQ(run(folder / "status_automation_setup.exe", {"autostart", "on"}), 0u) << test::read_text(out);
    ASSERT_EQ(run(reg, query), 0u) << test::read_text(out);
    // reg prints in the console's code page; the value is read back through the registry too.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_QUERY_VALUE,
                            &key),
              ERROR_SUCCESS);
    wchar_t value[1024] = L"";
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, L"status_automation", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::wstring(value), L"\"" + (folder / "status_automation.exe").wstring() + L"\"");

    ASSERT_EQ(run(folder / "status_automation_setup.exe", {"autostart", "status"}), 0u);
    EXPECT_NE(test::read_text(out).find("Autostart is on"), std::string::npos) << test::read_text(out);
    ASSERT_EQ(run(folder / "status_automation_setup.exe", {"autostart", "off"}), 0u) << test::read_text(out);
    EXPECT_NE(run(reg, query), 0u) << "the value is still there";
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A Run value that is not exactly what `on` writes for this folder is foreign: `on` and `off`
// leave it as it is, and `status` names it without calling autostart on.
TEST(Autostart, AForeignRunValueIsLeftAlone) {
    const fs::path root = test::make_temp_dir("sa-autostart-");
    const fs::path folder = root / sa::path_from_text("Программа статуса");
    fs::create_directories(folder);
    fs::copy_file(test::own_folder() / "status_automation_setup.exe", folder / "status_automation_setup.exe");
    const fs::path out = root / "out.txt";
    auto tool = [&](const std::string& what) {
        test::Child c = test::start(folder / "status_automation_setup.exe", {"autostart", what}, out);
        return c.wait(60).value_or(999);
    };
    const std::wstring ours = L"\"" + (folder / "status_automation.exe").wstring() + L"\"";
    const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    auto set_value = [&](DWORD type, const std::wstring& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, L"status_automation", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    auto get_value = [&](DWORD& type) {
        HKEY key = nullptr;
        wchar_t value[1024] = L"";
        DWORD size = sizeof value;
        type = REG_NONE;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::wstring();
        const LONG r =
            RegQueryValueExW(key, L"status_automation", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return r == ERROR_SUCCESS ? std::wstring(value) : std::wstring(L"(none)");
    };
    struct Case {
        const char* name;
        DWORD type;
        std::wstring value;
    };
    const std::vector<Case> cases = {
        {"AnotherCopysProgram", REG_SZ, L"\"C:\\Other folder\\status_automation.exe\""},
        {"WithAnArgument", REG_SZ, ours + L" --quiet"},
        {"Expandable", REG_EXPAND_SZ, ours},
        {"Unquoted", REG_SZ, (folder / "status_automation.exe").wstring()},
        {"AnotherSpelling", REG_SZ, L"\"" + (folder / "STATUS_AUTOMATION.EXE").wstring() + L"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_value(c.type, c.value);
        EXPECT_EQ(tool("on"), 2u) << test::read_text(out);
        EXPECT_NE(test::read_text(out).find("that this tool did not write for this folder is there, and is left alone"),
                  std::string::npos)
            << test::read_text(out);
        EXPECT_EQ(tool("off"), 2u) << test::read_text(out);
        EXPECT_EQ(tool("status"), 0u);
        // Another copy's value is the tool's own for the folder it names: on, with the warning.
        const bool copy = c.value.rfind(L"\"C:\\Other folder\\", 0) == 0;
        EXPECT_NE(test::read_text(out).find(copy ? "Warning: that is not this tool's folder"
                                                 : "An entry this tool did not write is there"),
                  std::string::npos)
            << test::read_text(out);
        EXPECT_EQ(test::read_text(out).find("Autostart is on") != std::string::npos, copy) << test::read_text(out);
        DWORD type = REG_NONE;
        EXPECT_TRUE(get_value(type) == c.value) << "the value was changed";
        EXPECT_EQ(type, c.type);
    }
    // Exactly ours: `on` keeps it, `off` removes it.
    set_value(REG_SZ, ours);
    EXPECT_EQ(tool("on"), 0u) << test::read_text(out);
    EXPECT_EQ(tool("off"), 0u) << test::read_text(out);
    DWORD type = REG_NONE;
    EXPECT_TRUE(get_value(type) == L"(none)");
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
