// Whole runs against a GTK stand-in that stages what a run must not act on: a control scrolled
// out of its window or covered by another window, a point off every monitor, a messenger that
// ends or stops answering, a field that will not take the keyboard. Under the stand-in lie the
// user's notes, where a click or a key that missed would land. What counts is what the stand-in
// and the notes received, and the log's last line.
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/waits.hpp"
#include "config/json.hpp"
#include "support/a11y_bus.hpp"
#include "support/program_folder.hpp"
#include "support/standin_stage.hpp"

namespace {

namespace fs = std::filesystem;
using sa::json;
using test::Stage;

const std::string status_text = "На связи 🚀 до 18:00";
const std::string notes_text = "Заметки пользователя: не трогать";
const std::string messenger_window = test::title;

const char* const icon_value = R"({"role": "button", "name": "Set a status"})";
const char* const field_value = R"({"role": "text", "name": "status"})";
const char* const save_value = R"({"name": "Save", "id": "save-button"})";

// A value as the log prints it.
std::string logged(const char* value) { return json::parse(value).dump(); }

json accessible_profile(const std::string& message = status_text) {
    json p = json::object();
    p["message"] = message;
    p["pause"] = 0;
    p["icon_accessible"] = json::parse(icon_value);
    p["status_accessible"] = json::parse(field_value);
    p["save_button_accessible"] = json::parse(save_value);
    return p;
}

json position_profile(const Stage& s, const std::string& message = status_text) {
    json p = json::object();
    p["message"] = message;
    p["pause"] = 0;
    const auto icon = s.centre("icon"), field = s.centre("field"), save = s.centre("save");
    p["icon_position"] = {icon[0], icon[1]};
    p["status_position"] = {field[0], field[1]};
    p["save_button_position"] = {save[0], save[1]};
    return p;
}

struct Outcome {
    std::vector<std::string> log;  // what the sequence logged: the lines after the process was found
    double seconds = 0;            // the whole run's time
};

Outcome run(const test::ProgramFolder& folder, const Stage& stage, const json& profile) {
    json config = json::object();
    config["_app"] = {{"proc_name_linux", stage.process_name}, {"window_title_linux", "TeamChat"}};
    config["default"] = profile;
    folder.write("config.json", config.dump(2));
    const auto start = std::chrono::steady_clock::now();
    const test::RunResult r = folder.run({.own_network = false,
                                          .stop_at_log_text = std::nullopt,
                                          .limit = std::chrono::seconds(60),
                                          .program = std::nullopt});
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool started = false;
    for (const auto& l : r.log) {
        const std::string line = test::strip_time(l);
        if (started) o.log.push_back(line);
        started = started || line.rfind("[INFO] Процесс запущен", 0) == 0;
    }
    return o;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

bool begins(const std::string& s, const std::string& start) { return s.rfind(start, 0) == 0; }

std::string last(const std::vector<std::string>& log) { return log.empty() ? "" : log.back(); }

bool any_line(const std::vector<std::string>& log, const std::string& start) {
    for (const auto& l : log)
        if (begins(l, start)) return true;
    return false;
}

// The stand-in in this mode, on the test's accessibility bus, placed over the user's notes.
Stage stage_over_notes(std::vector<std::string> args, test::Notes& notes, const test::XDesktopOptions& desktop = {},
                       const std::function<void()>& before = nullptr, const std::string& at = "200,150") {
    args.insert(args.end(), {"--at", at});
    return Stage(desktop,
                 [&](Stage& s) {
                     if (before) before();
                     test::publish_accessibility_bus();
                     notes = s.open_notes(notes_text);
                 },
                 {true, std::move(args)});
}

// Nothing of the run reached the user's notes.
void expect_notes_untouched(const test::Notes& notes) {
    EXPECT_EQ(notes.text(), notes_text);
    EXPECT_EQ(notes.input(), "") << "the notes received keys or buttons";
}

// The WARNING of a refused click: at the control's centre on the screen (within the rounding of
// its extents' centre), for the target as configured, with the reason.
void expect_refused_click(const std::string& line, const Stage& stage, const std::string& control,
                          const std::string& form, const std::string& reason) {
    int x = 0, y = 0;
    char tail[2] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "[WARNING] Щелчок в точке (%d, %d%1[)]", &x, &y, tail), 3) << line;
    const auto centre = stage.screen_centre(control);
    EXPECT_NEAR(x, centre[0], 1) << line;
    EXPECT_NEAR(y, centre[1], 1) << line;
    const std::string ending = ") для " + form + " не сделан: " + reason;
    EXPECT_EQ(line.substr(line.find(')')), ending) << line;
}

// The stand-in's mode, the profile's change, and what must and must not have happened.
struct Fault {
    const char* name;
    std::vector<std::string> args;
    std::function<void(json&)> adjust;
    std::string message = status_text;
    std::string events;                  // the stand-in's clicks
    std::optional<std::string> saved;    // the field's text at the save
    bool keys = false;                   // keys reached the stand-in
    std::string last_start;              // the log's last line begins with this...
    std::string reason;                  // ...and goes on with this (a start of it when it ends in ": ")
    const char* refused = nullptr;       // the control whose click was refused, the line before the last
    const char* refused_form = nullptr;  // that target's form as the log names it
    std::string warning = {};            // a line the log has besides
};

const std::string nfd = "Кофе-брейк: и\u0306огурт и cafe\u0301";
const std::string nfc = "Кофе-брейк: йогурт и café";

const Fault FAULTS[] = {
    // The centre of its extents lies below the window, in the notes; the field's text stays.
    {"FieldScrolledOutOfItsWindow",
     {"--scrolled"},
     nullptr,
     status_text,
     "icon\n",
     std::nullopt,
     false,
     "[ERROR] Поле статуса не нажато: ",
     "элемент вне своего окна «" + messenger_window + "» (прокручен или скрыт)",
     "field",
     field_value},
    // 8 px of it in view: the centre of its extents is on the save button, which is not pressed.
    {"FieldPartlyInViewOverTheSaveButton",
     {"--scrolled-partly"},
     nullptr,
     status_text,
     "icon\n",
     std::nullopt,
     false,
     "[ERROR] Поле статуса не нажато: ",
     "в этой точке другой элемент: ",
     "field",
     field_value},
    // Typed into, but its button lies under the main window: a click there would hit the main one.
    {"SaveButtonInACoveredWindow",
     {"--editor-window"},
     nullptr,
     status_text,
     "icon\n",
     std::nullopt,
     true,
     "[ERROR] Кнопка «Сохранить» не нажата: ",
     "сверху другое окно мессенджера: «" + messenger_window + "», а не «Status editor»",
     "save",
     save_value},
    // Clicked, it leaves the keyboard with the icon: nothing may be typed.
    {"FieldThatTakesNoFocus",
     {"--no-focus"},
     nullptr,
     status_text,
     "icon\n",
     std::nullopt,
     false,
     "[ERROR] Клавиши не отправлены: ",
     "поле статуса не в фокусе"},
    // Two buttons of one name: the first in the tree's order, said in a WARNING.
    {"TwoButtonsNamedSave",
     {"--two-saves"},
     [](json& p) {
         p["save_button_accessible"] = {{"name", "Save"}};
     },
     status_text,
     "icon\nsave\n",
     status_text,
     true,
     "[INFO] Статус установлен: ",
     status_text,
     nullptr,
     nullptr,
     "[WARNING] Элементу {\"name\":\"Save\"} подходят 2 показанных элементов: взят первый в порядке дерева (задайте "
     "index, чтобы выбрать другой)."},
    // The field keeps the decomposed message composed: the same text, read back and saved.
    {"DecomposedMessageIntoAComposingField",
     {"--nfc"},
     nullptr,
     nfd,
     "icon\nsave\n",
     nfc,
     true,
     "[INFO] Статус установлен: ",
     nfd},
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class VerifiedRun : public testing::TestWithParam<Fault> {};

TEST_P(VerifiedRun, ActsOnlyWhereTheControlIsAndTheKeyboardIsTheField) {
    const Fault& f = GetParam();
    test::ProgramFolder folder;
    test::Notes notes;
    Stage stage = stage_over_notes(f.args, notes);
    json profile = accessible_profile(f.message);
    if (f.adjust) f.adjust(profile);
    const Outcome o = run(folder, stage, profile);
    const std::string& line = last(o.log);

    EXPECT_EQ(stage.events(), f.events) << joined(o.log);
    EXPECT_EQ(stage.saved(), f.saved);
    expect_notes_untouched(notes);
    EXPECT_EQ(stage.input().find("key") != std::string::npos, f.keys) << stage.input();
    ASSERT_TRUE(begins(line, f.last_start)) << joined(o.log);
    const std::string reason = line.substr(f.last_start.size());
    if (f.reason.size() >= 2 && f.reason.substr(f.reason.size() - 2) == ": ") {
        EXPECT_TRUE(begins(reason, f.reason)) << line;
        EXPECT_GT(reason.size(), f.reason.size()) << "what is there instead is named: " << line;
    } else {
        EXPECT_EQ(reason, f.reason) << line;
    }
    if (f.refused) {
        ASSERT_GE(o.log.size(), 2u) << joined(o.log);
        expect_refused_click(o.log[o.log.size() - 2], stage, f.refused, logged(f.refused_form), reason);
    }
    if (!f.warning.empty()) {
        EXPECT_TRUE(any_line(o.log, f.warning)) << joined(o.log);
    }
    EXPECT_EQ(any_line(o.log, "[INFO] Статус установлен"), f.saved.has_value()) << joined(o.log);
    EXPECT_EQ(any_line(o.log, "[ERROR]"), !f.saved.has_value()) << joined(o.log);
    // A refusal ends the run at once; lookups of a small tree take a fraction of a second.
    EXPECT_LT(o.seconds, sa::SEQUENCE_WAITS + 4) << joined(o.log);
}

INSTANTIATE_TEST_SUITE_P(Faults, VerifiedRun, testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// The icon's click ends the messenger: its window goes, the notes under it stay, and the
// positions that pointed into it now point into the notes.
struct IconForm {
    const char* name;
    bool accessible;
};

const IconForm ICON_FORMS[] = {{"ByName", true}, {"ByPosition", false}};

void PrintTo(const IconForm& f, std::ostream* os) { *os << f.name; }

class MessengerEndsAfterTheIcon : public testing::TestWithParam<IconForm> {};

TEST_P(MessengerEndsAfterTheIcon, NothingMoreIsClickedOrTyped) {
    test::ProgramFolder folder;
    test::Notes notes;
    Stage stage = stage_over_notes({"--exit-after-icon"}, notes);
    json profile = position_profile(stage);
    if (GetParam().accessible) {
        profile.erase("icon_position");
        profile["icon_accessible"] = json::parse(icon_value);
    }
    const Outcome o = run(folder, stage, profile);
    EXPECT_EQ(stage.events(), "icon\n") << joined(o.log);
    EXPECT_EQ(stage.saved(), std::nullopt);
    expect_notes_untouched(notes);
    EXPECT_EQ(last(o.log),
              "[ERROR] Мессенджер завершился (PID " + std::to_string(stage.pid) + "): действия прекращены.")
        << joined(o.log);
    EXPECT_FALSE(any_line(o.log, "[INFO] Статус установлен")) << joined(o.log);
    EXPECT_LT(o.seconds, sa::SEQUENCE_WAITS + 4) << joined(o.log);
}

INSTANTIATE_TEST_SUITE_P(Icon, MessengerEndsAfterTheIcon, testing::ValuesIn(ICON_FORMS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Stops the stand-in once its icon's click is recorded, and lets it go on 3 s later; both before
// it ends.
struct Freezer {
    explicit Freezer(const Stage& stage)
        : thread([this, &stage] {
              while (!over && stage.events().find("icon") == std::string::npos)
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              if (over) return;
              ::kill(stage.pid, SIGSTOP);
              std::this_thread::sleep_for(std::chrono::seconds(3));
              ::kill(stage.pid, SIGCONT);
          }) {}
    ~Freezer() {
        over = true;
        thread.join();
    }
    std::atomic<bool> over{false};
    std::thread thread;
};

}  // namespace

// The messenger stops (SIGSTOP) right after its icon was clicked and goes on 3 s later: the tree's
// lookups give up on it within their limit, and the positions set the status, the stand-in taking
// the queued input once it goes on.
TEST(VerifiedRunFrozen, AMessengerThatStopsAnsweringIsReachedByItsPositions) {
    test::ProgramFolder folder;
    test::Notes notes;
    Stage stage = stage_over_notes({}, notes);
    json profile = accessible_profile("Первый статус");
    for (const char* key : {"icon_position", "status_position", "save_button_position"})
        profile[key] = position_profile(stage)[key];
    // The usual time: the same profile against the messenger answering.
    const Outcome usual = run(folder, stage, profile);
    ASSERT_EQ(stage.saved(), "Первый статус") << joined(usual.log);
    fs::remove(stage.dir / "events");

    profile["message"] = status_text;
    const Outcome o = [&] {
        const Freezer freezer(stage);
        return run(folder, stage, profile);
    }();

    EXPECT_LT(o.seconds, usual.seconds + 2) << "usual " << usual.seconds << " s\n" << joined(o.log);
    EXPECT_EQ(last(o.log), "[INFO] Статус установлен: " + status_text) << joined(o.log);
    const std::string field_warning = "[WARNING] Элемент " + logged(field_value) + " не найден в дереве доступности: ";
    ASSERT_TRUE(any_line(o.log, field_warning)) << joined(o.log);
    for (const auto& l : o.log)
        if (begins(l, field_warning)) {
            EXPECT_NE(l.find(" не ответ"), std::string::npos) << "says it did not answer: " << l;
        }
    EXPECT_FALSE(any_line(o.log, "[ERROR]")) << joined(o.log);
    // What it received while stopped, taken once it went on.
    std::optional<std::string> saved = stage.saved();
    for (int i = 0; i < 50 && saved != status_text; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        saved = stage.saved();
    }
    EXPECT_EQ(saved, status_text);
    EXPECT_EQ(stage.events(), "icon\nsave\n");
    expect_notes_untouched(notes);
}

// Two monitors of different heights on one X screen: below the small right one lies no monitor,
// though the server would take a click there.
TEST(VerifiedRunMonitors, APointBelowTheSmallerMonitorIsNotClicked) {
    test::ProgramFolder folder;
    test::Notes notes;
    Stage stage = stage_over_notes(
        {}, notes, {.width = 1600, .height = 900},
        [] {
            ASSERT_EQ(test::run_tool({"xrandr", "--setmonitor", "left", "1000/264x900/238+0+0", "screen"}), 0);
            ASSERT_EQ(test::run_tool({"xrandr", "--setmonitor", "right", "600/159x500/132+1000+0", "none"}), 0);
        },
        "1050,100");
    std::string monitors;
    test::run_tool({"xrandr", "--listmonitors"}, &monitors);
    ASSERT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;
    json profile = position_profile(stage);
    // 60 px below the right monitor's bottom edge, under the save button.
    const int below = 500 + 60 - stage.window[1];
    profile["save_button_position"][1] = below;
    const Outcome o = run(folder, stage, profile);
    EXPECT_EQ(stage.events(), "icon\n") << joined(o.log);
    EXPECT_EQ(stage.saved(), std::nullopt);
    ASSERT_GE(o.log.size(), 2u) << joined(o.log);
    const std::string reason = "точка не лежит ни на одном мониторе";
    EXPECT_EQ(o.log[o.log.size() - 2],
              "[WARNING] Щелчок в точке (" + std::to_string(stage.window[0] + stage.centre("save")[0]) + ", " +
                  std::to_string(stage.window[1] + below) + ") для save_button_position не сделан: " + reason);
    EXPECT_EQ(last(o.log), "[ERROR] Кнопка «Сохранить» не нажата: " + reason);
    EXPECT_FALSE(any_line(o.log, "[INFO] Статус установлен")) << joined(o.log);
    expect_notes_untouched(notes);
    EXPECT_LT(o.seconds, sa::SEQUENCE_WAITS + 4) << joined(o.log);
}
