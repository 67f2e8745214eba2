// The status sequence over a recorded desktop: what it does, in which order, and where it stops
// when a target has no position or an action fails.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/waits.hpp"
#include "config/values.hpp"
#include "status/status.hpp"
#include "support/log_capture.hpp"
#include "support/recording_desktop.hpp"

namespace {

using sa::json;

using Desktop = test::RecordingDesktop;

// Gives the three targets plain pixel positions and nothing else, so a run needs neither images
// nor the accessibility tree. The positions count from the window's corner: the recorded clicks
// lie 100 to the right and 200 below them, so {10, 20} becomes "click 110,220".
sa::Profile pixel_profile() {
    sa::Profile p;
    p.window_title = "TeamChat";
    p.status_message = "Обед";
    p.targets[sa::ICON].position = sa::to_pixel_position({10, 20});
    p.targets[sa::STATUS_FIELD].position = sa::to_pixel_position({30, 40});
    p.targets[sa::SAVE_BUTTON].position = sa::to_pixel_position({50, 60});
    return p;
}

// The eight actions of a complete run by position. Tests take prefixes of it by index: 0 is the
// focus, 1 the icon, 2 the field, 3 to 6 empty the field and paste, 7 saves. A step added or moved
// here shifts those prefix lengths too.
const std::vector<std::string> whole_sequence = {"focus TeamChat",  "click 110,220", "click 130,240",
                                                 "chord control+a", "press del",     "clipboard Обед",
                                                 "chord control+v", "click 150,260"};

}  // namespace

// Fixes the order of the actions and the length of the waits between them. The first wait is
// shortened by the time the preparation took on a real clock, so it gets a tolerance; the later
// five are compared exactly.
TEST(StatusSequence, PixelTargetsRunTheWholeSequenceWithItsWaits) {
    test::LogCapture log;
    Desktop d;
    EXPECT_TRUE(sa::set_status(pixel_profile(), 42, "/nonexistent", d.desktop()));
    EXPECT_EQ(d.actions, whole_sequence);
    // An ASSERT, because the next checks index the vector and step past its first element.
    ASSERT_EQ(d.sleeps.size(), 6u);
    EXPECT_NEAR(d.sleeps[0], 0.7, 0.05);
    EXPECT_EQ(std::vector<double>(d.sleeps.begin() + 1, d.sleeps.end()),
              (std::vector<double>{0.4, 0.5, 0.3, 0.3, 0.3}));
    EXPECT_EQ(d.prepared, 0) << "nothing to prepare without images";
    EXPECT_EQ(d.clipboard_prepared, 1);
    // Counts the waits recorded before the clipboard was made ready. Zero means it happened ahead
    // of the first wait, so its cost is absorbed there and does not delay the paste.
    EXPECT_EQ(d.sleeps_before_clipboard_prepared, 0u) << "readied within the settling wait";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] Статус установлен: Обед"}));
}

// The field has both a position and an image here. The image is tried first, so the third action
// is the image click and not "click 130,240".
TEST(StatusSequence, ImagesArePreparedWithinTheSettlingWait) {
    test::LogCapture log;
    Desktop d;
    // The preparation is made to last 300 ms. Of a settling wait of about 0.7 s at most 0.4 s may
    // then be left, which the last check holds; a run that slept the full wait after preparing
    // would fail it.
    d.preparing = std::chrono::milliseconds(300);
    sa::Profile p = pixel_profile();
    p.targets[sa::STATUS_FIELD].image = sa::to_image_value("images/field.png");
    EXPECT_TRUE(sa::set_status(p, 42, "/nonexistent", d.desktop()));
    EXPECT_EQ(d.prepared, 1);
    EXPECT_EQ(d.actions[2], "image images/field.png");
    // The window measured after the wait is where the search looks first.
    EXPECT_EQ(d.image_windows, std::vector<std::optional<sa::WindowRect>>{d.rect});
    ASSERT_FALSE(d.sleeps.empty());
    EXPECT_LE(d.sleeps[0], 0.4) << "the preparation's time is taken from the wait";
}

// A missing position is noticed when the sequence reaches that target, not beforehand. Without the
// save button's position the text is already pasted when the run stops. The run ends with false
// and one logged error, not with an exception.
TEST(StatusSequence, TargetWithoutPositionStopsThereWithItsError) {
    const struct {
        const char* target;
        // Length of the prefix of whole_sequence that still runs: 1 is the focus alone, 2 adds the
        // icon's click, 7 is everything but the save click.
        std::size_t actions_before;
        const char* error;
    } cases[] = {
        {"icon", 1, "[ERROR] Не заданы координаты иконки (icon_image или icon_position / icon_position_rel)."},
        {"status", 2,
         "[ERROR] Не заданы координаты поля статуса (status_image или status_position / status_position_rel)."},
        {"save_button", 7,
         "[ERROR] Не заданы координаты кнопки сохранения (save_button_image или save_button_position / "
         "save_button_position_rel)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        test::LogCapture log;
        Desktop d;
        sa::Profile p = pixel_profile();
        // Made a std::string so that the comparisons below compare the text and not two pointers.
        const std::string target = c.target;
        // Only the position is cleared. The profile has no image or accessible value, so the
        // target is left with no form at all.
        p.targets[target == "icon" ? sa::ICON : target == "status" ? sa::STATUS_FIELD : sa::SAVE_BUTTON].position = {};
        EXPECT_FALSE(sa::set_status(p, 42, "/nonexistent", d.desktop()));
        EXPECT_EQ(d.actions,
                  std::vector<std::string>(whole_sequence.begin(), whole_sequence.begin() + c.actions_before));
        EXPECT_EQ(log.lines(), (std::vector<std::string>{c.error}));
    }
}

// Unlike a target that cannot be located, an input action that fails leaves set_status as a
// RunError. Nothing is logged on the way, or the caller that reports the exception would write the
// same error twice.
TEST(StatusSequence, FailedActionEndsTheRunAndNothingFollowsIt) {
    const struct {
        // Compared as the start of an action, so "clipboard" stands for "clipboard Обед" as well.
        const char* fail_at;
        const char* error;
    } cases[] = {
        {"click 130,240", "XTestFakeKeyEvent failed"},
        {"chord control+a", "XTestFakeKeyEvent failed"},
        {"press del", "XTestFakeKeyEvent failed"},
        {"clipboard", "буфер обмена: XSetSelectionOwner: another client holds CLIPBOARD"},
        {"chord control+v", "XTestFakeKeyEvent failed"},
        {"click 150,260", "XTestFakeKeyEvent failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_at);
        test::LogCapture log;
        Desktop d;
        d.fail_at = c.fail_at;
        try {
            sa::set_status(pixel_profile(), 42, "/nonexistent", d.desktop());
            // Reached only if set_status returned normally; without this line a swallowed failure
            // would pass the test unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const sa::RunError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        ASSERT_FALSE(d.actions.empty());
        // rfind with start 0 yields 0 exactly when the action begins with fail_at. The failed
        // action is itself recorded, so it has to be the last entry.
        EXPECT_EQ(d.actions.back().rfind(c.fail_at, 0), 0u) << "an action after the failed one: " << d.actions.back();
        EXPECT_TRUE(log.lines().empty()) << "the run's caller logs the error";
    }
}

// When image search is unavailable, a target that has an image and no position cannot be reached
// at all. The run finds this out after the focus and stops, even if that target is the save button
// at the end: otherwise the status would be typed in and left unsaved.
TEST(StatusSequence, ATargetOnlyAnImageCanFindEndsBeforeTheFirstClickWhenNoImageCanBeLookedFor) {
    const std::string no_module = "OpenCV (/p/status_automation_opencv.so): dlopen: cannot open shared object file";
    const struct {
        const char* name;
        // Index of the one target that gets the image; the other two keep their positions.
        std::size_t image_target;
        bool position_too;
        // An empty string lets the preparation succeed. Otherwise the text must reappear word for
        // word in the warning.
        std::string unavailable;  // what the preparation says
        std::vector<std::string> actions;
        std::vector<std::string> log;
    } cases[] = {
        {"save button, no module",
         sa::SAVE_BUTTON,
         false,
         no_module,
         {"focus TeamChat"},
         {"[WARNING] Поиск по картинке недоступен: " + no_module,
          "[ERROR] Не найдена картинка кнопки «Сохранить»: images/save.png"}},
        {"field, no capture",
         sa::STATUS_FIELD,
         false,
         "снимок экрана: XShm unavailable",
         {"focus TeamChat"},
         {"[WARNING] Поиск по картинке недоступен: снимок экрана: XShm unavailable",
          "[ERROR] Не найдена картинка поля статуса: images/save.png"}},
        // An image decides even with a position beside it, as ever: the sequence goes on to it.
        {"save button with a position too",
         sa::SAVE_BUTTON,
         true,
         no_module,
         {"focus TeamChat", "click 110,220", "click 130,240", "chord control+a", "press del", "clipboard Обед",
          "chord control+v", "image images/save.png"},
         {"[INFO] Статус установлен: Обед"}},
        {"image search available",
         sa::ICON,
         false,
         "",
         {"focus TeamChat", "image images/save.png", "click 130,240", "chord control+a", "press del", "clipboard Обед",
          "chord control+v", "click 150,260"},
         {"[INFO] Статус установлен: Обед"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Desktop d;
        d.search_unavailable = c.unavailable;
        sa::Profile p = pixel_profile();
        // Removing the position makes the image the target's sole form, which is what separates
        // the rows that stop early from the row that goes on.
        if (!c.position_too) p.targets[c.image_target].position = {};
        p.targets[c.image_target].image = sa::to_image_value("images/save.png");
        // A successful row logs its single INFO line, a stopped one a WARNING and an ERROR, so the
        // number of expected lines also tells the expected result.
        EXPECT_EQ(sa::set_status(p, 42, "/nonexistent", d.desktop()), c.log.size() == 1);
        // One preparation per run in every row, including those where it reports that the search
        // is unavailable.
        EXPECT_EQ(d.prepared, 1);
        EXPECT_EQ(d.actions, c.actions);
        EXPECT_EQ(log.lines(), c.log);
    }
}

namespace {

// Builds an element as the tree would list it, marked as showing. Its window is left unset;
// in_window fills that in for tests that need it. The handle is the number by which the recorded
// actions and reads name the element, as in "act 1" or "set 2 Обед".
sa::platform::AccessibleElement control(std::string role, std::string name, sa::WindowRect extents, int handle,
                                        bool has_text = false) {
    sa::platform::AccessibleElement e;
    e.role = std::move(role);
    e.name = std::move(name);
    e.extents = extents;
    e.showing = true;
    e.has_text = has_text;
    e.handle = handle;
    return e;
}

// The stand-in's three controls as its tree lists them, away from the configured positions.
const sa::platform::AccessibleElements messenger_tree = {
    true,
    {},
    {},
    {control("button", "Set a status", {300, 400, 20, 10}, 1), control("text", "Status", {300, 500, 100, 20}, 2, true),
     control("button", "Save", {300, 600, 40, 20}, 3)},
    false,
    {}};

// Finds all three targets through the tree. With positions_too each one also keeps its pixel
// position as a fallback; without it, a target the tree cannot give has nothing left to try.
sa::Profile accessible_profile(bool positions_too) {
    sa::Profile p = positions_too ? pixel_profile() : sa::Profile{};
    // Set again because the empty Profile used without positions has neither a title nor a
    // message.
    p.window_title = "TeamChat";
    p.status_message = "Обед";
    // Listed in the order of the targets: icon, field, save button. The loop pairs each value with
    // the target and the key name at the same index, so a reordering would give a target another
    // one's element. The lower-case "set a status" matches the tree's "Set a status".
    const char* values[] = {R"({"role": "button", "name": "set a status"})", R"({"role": "text", "index": 0})",
                            R"({"name": "Save"})"};
    for (std::size_t i = 0; i < 3; ++i)
        p.targets[i].accessible = sa::to_accessible_value(json::parse(values[i]), sa::TARGET_KEYS[i].accessible);
    return p;
}

}  // namespace

// Each control is clicked at the middle of its extents: the icon at 300 + 20/2, 400 + 10/2, that
// is 310,405; the field at 350,510; the save button at 320,610. The profile's positions would give
// other points, so these clicks prove that the tree was preferred.
TEST(AccessibleTargets, ControlsFoundInTheTreeAreClickedAtTheirCentresAndTheFieldIsReadBack) {
    test::LogCapture log;
    Desktop d;
    d.trees = {messenger_tree};
    d.field_text = "Обед";
    EXPECT_TRUE(sa::set_status(accessible_profile(true), 42, "/nonexistent", d.desktop()));
    EXPECT_EQ(d.actions,
              (std::vector<std::string>{"focus TeamChat", "click 310,405", "click 350,510", "chord control+a",
                                        "press del", "clipboard Обед", "chord control+v", "click 320,610"}));
    // The tree is reached once for the whole run, not once per target.
    EXPECT_EQ(d.reached, 1);
    // One read, of handle 2, the field; the two buttons are not read.
    EXPECT_EQ(d.texts_read, std::vector<int>{2});
    ASSERT_EQ(d.sleeps.size(), 6u) << "the sequence's own waits, nothing more";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] Статус установлен: Обед"}));

    // Without an accessible target the tree is never reached.
    Desktop plain;
    EXPECT_TRUE(sa::set_status(pixel_profile(), 42, "/nonexistent", plain.desktop()));
    EXPECT_EQ(plain.reached, 0);
    EXPECT_EQ(plain.lookups, 0);
}

// An element that is not found costs a warning, and then the target's position is used if there is
// one. With no other form the run ends there with an error, keeping what was done before: a
// missing icon stops it after the focus, a missing save button after the paste.
TEST(AccessibleTargets, ATargetTheTreeCannotGiveFallsBackOrEndsWithItsError) {
    // The messages print a value without blanks and with its keys in the order given, so these
    // texts are spelled more tightly than the ones accessible_profile parses.
    const std::string icon = R"({"role":"button","name":"set a status"})";
    const std::string save = R"({"name":"Save"})";
    const std::string nothing = "в окнах мессенджера нет такого показанного элемента";
    const struct {
        const char* name;
        // Empty when the tree can be reached. Otherwise it is the reason, expected in a warning
        // for each of the three targets.
        std::string unreachable;
        std::vector<sa::platform::AccessibleElement> tree;
        bool positions_too;
        std::vector<std::string> actions;
        std::vector<std::string> log;
    } cases[] = {
        {"no bus: every target by its position",
         "шина доступности не отвечает",
         {},
         true,
         whole_sequence,
         {"[WARNING] Элемент " + icon + " не найден в дереве доступности: шина доступности не отвечает",
          "[WARNING] Элемент {\"role\":\"text\",\"index\":0} не найден в дереве доступности: шина доступности не "
          "отвечает",
          "[WARNING] Элемент " + save + " не найден в дереве доступности: шина доступности не отвечает",
          "[INFO] Статус установлен: Обед"}},
        {"the save button missing, a position beside it",
         "",
         {messenger_tree.elements[0], messenger_tree.elements[1]},
         true,
         {"focus TeamChat", "click 310,405", "click 350,510", "chord control+a", "press del", "clipboard Обед",
          "chord control+v", "click 150,260"},
         {"[WARNING] Элемент " + save + " не найден в дереве доступности: " + nothing,
          "[INFO] Статус установлен: Обед"}},
        {"the icon missing, nothing else given",
         "",
         {messenger_tree.elements[1], messenger_tree.elements[2]},
         false,
         {"focus TeamChat"},
         {"[WARNING] Элемент " + icon + " не найден в дереве доступности: " + nothing,
          "[ERROR] Не найден элемент иконки: " + icon}},
        {"the save button missing, nothing else given",
         "",
         {messenger_tree.elements[0], messenger_tree.elements[1]},
         false,
         {"focus TeamChat", "click 310,405", "click 350,510", "chord control+a", "press del", "clipboard Обед",
          "chord control+v"},
         {"[WARNING] Элемент " + save + " не найден в дереве доступности: " + nothing,
          "[ERROR] Не найден элемент кнопки «Сохранить»: " + save}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Desktop d;
        d.tree_unreachable = c.unreachable;
        // Wraps the row's elements in a tree that answers normally, so a missing control is simply
        // absent and not an error of the lookup.
        d.trees = {{true, {}, {}, c.tree, false, {}}};
        d.field_text = "Обед";
        // The last log line decides the expected result: INFO means the status was set, ERROR that
        // the run stopped.
        EXPECT_EQ(sa::set_status(accessible_profile(c.positions_too), 42, "/nonexistent", d.desktop()),
                  c.log.back().rfind("[INFO]", 0) == 0);
        EXPECT_EQ(d.actions, c.actions);
        EXPECT_EQ(log.lines(), c.log);
        if (!c.unreachable.empty()) {
            // A tree that could not be reached is not searched at all; the three warnings come
            // from the one reason already known.
            EXPECT_EQ(d.lookups, 0);
        }
    }
}

// After the paste the field's text is compared with the message. A different text ends the run
// before the save click. A text that cannot be read is no proof of failure, so the run goes on
// with a warning; a field that offers no text is not compared and gives no warning.
TEST(AccessibleTargets, AFieldThatDidNotTakeTheTextIsNeverSaved) {
    const struct {
        const char* name;
        std::optional<std::string> text;  // what the field holds after the paste; none: it cannot be read
        bool offers_text;
        bool saved;
        // Only the first line is checked, because a row with a warning logs its success after it.
        std::string first_line;
    } cases[] = {
        {"a field that keeps a few characters", "Об", true, false,
         "[ERROR] Поле статуса не приняло текст: в поле «Об» вместо «Обед»."},
        {"a read that fails", std::nullopt, true, true,
         "[WARNING] Текст поля статуса не прочитан: GetText: the object does not exist"},
        {"a field that offers no text", "Об", false, true, "[INFO] Статус установлен: Обед"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Desktop d;
        d.trees = {messenger_tree};
        // Element 1 of messenger_tree is the field. The tree in d is a copy, so the shared
        // constant stays as it is for the next row.
        d.trees[0].elements[1].has_text = c.offers_text;
        d.field_text = c.text;
        EXPECT_EQ(sa::set_status(accessible_profile(true), 42, "/nonexistent", d.desktop()), c.saved);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(), c.first_line);
        // Both sides are booleans: the save click must come last in a saved run and must be absent
        // from the end of the other.
        EXPECT_EQ(d.actions.back() == "click 320,610", c.saved);
    }
}

// A malformed value is an error of the configuration, not a control that was not found: it throws
// and does not fall back to the position, though one is set. The bad value sits on the last
// target, so the empty action list shows that the values are checked before the sequence starts.
TEST(AccessibleTargets, AValueOfAnotherShapeEndsTheRunBeforeAnythingIsDone) {
    Desktop d;
    sa::Profile p = accessible_profile(true);
    p.targets[sa::SAVE_BUTTON].accessible =
        sa::to_accessible_value(json::parse(R"({"role": "knob"})"), "save_button_accessible");
    EXPECT_THROW(sa::set_status(p, 42, "/nonexistent", d.desktop()), sa::RunError);
    EXPECT_TRUE(d.actions.empty());
}

namespace {

// The stand-in's tree as a toolkit that acts through it gives it: buttons with their action, a
// field whose text can be set.
sa::platform::AccessibleElements acting_tree() {
    // Works on a copy of messenger_tree, whose elements offer neither an action nor settable text
    // and so lead to clicks and typing.
    sa::platform::AccessibleElements t = messenger_tree;
    t.elements[0].actions = {"click"};
    t.elements[1].editable = true;
    t.elements[2].actions = {"click"};
    return t;
}

// The values as the warnings and errors print them, without blanks.
const std::string field_value = R"({"role":"text","index":0})";
const std::string save_value = R"({"name":"Save"})";
// The first log line when the profile asks for a run through the tree; wayland_info takes its
// place when the messenger's window cannot be reached through X.
const std::string quiet_info =
    "[INFO] Действия через дерево доступности, без мыши, клавиатуры и буфера обмена (act_without_input).";
const std::string wayland_info =
    "[INFO] Окно мессенджера недоступно через X (сеанс Wayland): действия через дерево доступности, без мыши, "
    "клавиатуры и буфера обмена.";
// Also the mark of success in the tests below: a row whose log ends with this line expects true
// from set_status.
const std::string saved = "[INFO] Статус установлен: Обед";

}  // namespace

// Steps go through the tree when the profile asks for it or when X cannot reach the messenger's
// window. With X at hand, a refused step falls back to mouse or keys, and the window is brought to
// the front just before the first of them, not at the start. One refusal does not end the tree's
// use: after a refused "act 1" the field is still set through it. Without X there is no fallback
// and a refused step ends the run.
TEST(ActingWithoutInput, EachStepGoesThroughTheTreeOrSaysWhyItCannot) {
    // A complete run through the tree: press the icon, set the field's text, press save. It has no
    // focus, keys or clipboard, so the user's own window and clipboard stay untouched.
    const std::vector<std::string> by_tree = {"act 1", "set 2 Обед", "act 3"};
    const struct {
        const char* name;
        bool act_without_input;
        std::string x_problem;  // empty: X can be used
        bool xwayland;
        // False takes the window's rectangle away, as for a messenger that X does not list. With
        // xwayland set this field decides: an X client is driven by input, a Wayland program
        // through the tree.
        bool window_in_x;
        // Takes an ability or an element away from acting_tree before the run; null leaves the
        // tree whole.
        std::function<void(sa::platform::AccessibleElements&)> change;
        // For "act 1" the failure is the element's refusal. The run answers it with a click,
        // whereas a failing click or key would end it.
        std::string fail_at;
        std::vector<std::string> actions;
        std::vector<std::string> log;
    } cases[] = {
        {"X11, every control offers what it needs", true, "", false, true, nullptr, "", by_tree, {quiet_info, saved}},
        {"X11, a field without settable text: typed after the window comes to the front",
         true,
         "",
         false,
         true,
         [](auto& t) { t.elements[1].editable = false; },
         "",
         {"act 1", "focus TeamChat", "click 350,510", "chord control+a", "press del", "clipboard Обед",
          "chord control+v", "act 3"},
         {quiet_info,
          "[WARNING] Элемент " + field_value +
              " не принимает текст через дерево доступности: у элемента нет изменяемого текста",
          saved}},
        {"X11, a save button without an action: clicked",
         true,
         "",
         false,
         true,
         [](auto& t) { t.elements[2].actions.clear(); },
         "",
         {"act 1", "set 2 Обед", "focus TeamChat", "click 320,610"},
         {quiet_info,
          "[WARNING] Элемент " + save_value +
              " не выполняет действие через дерево доступности: у элемента нет действия",
          saved}},
        {"X11, an action the element refuses: clicked",
         true,
         "",
         false,
         true,
         nullptr,
         "act 1",
         {"act 1", "focus TeamChat", "click 310,405", "set 2 Обед", "act 3"},
         {quiet_info,
          "[WARNING] Элемент {\"role\":\"button\",\"name\":\"set a status\"} не выполняет действие через дерево "
          "доступности: DoAction: the object refused",
          saved}},
        {"no X display: the tree alone, without the key",
         false,
         "X-сервер не назван",
         false,
         false,
         nullptr,
         "",
         by_tree,
         {wayland_info, saved}},
        {"XWayland, the messenger a Wayland program",
         false,
         "",
         true,
         false,
         nullptr,
         "",
         by_tree,
         {wayland_info, saved}},
        {"no X display, a save button without an action: its error, nothing clicked",
         false,
         "X-сервер не назван",
         false,
         false,
         [](auto& t) { t.elements[2].actions.clear(); },
         "",
         {"act 1", "set 2 Обед"},
         {wayland_info,
          "[WARNING] Элемент " + save_value +
              " не выполняет действие через дерево доступности: у элемента нет действия",
          "[ERROR] Не найден элемент кнопки «Сохранить»: " + save_value}},
        {"no X display, a field the tree does not give: its error",
         false,
         "X-сервер не назван",
         false,
         false,
         [](auto& t) { t.elements.erase(t.elements.begin() + 1); },
         "",
         {"act 1"},
         {wayland_info,
          "[WARNING] Элемент " + field_value +
              " не найден в дереве доступности: в окнах мессенджера нет такого показанного элемента",
          "[ERROR] Не найден элемент поля статуса: " + field_value}},
        {"XWayland, the messenger an X client: by input, with the warning",
         false,
         "",
         true,
         true,
         nullptr,
         "",
         {"focus TeamChat", "click 310,405", "click 350,510", "chord control+a", "press del", "clipboard Обед",
          "chord control+v", "click 320,610"},
         {"[WARNING] X-сервер работает под Wayland (XWayland): окна программ Wayland недоступны для wmctrl, щелчков и "
          "снимка экрана. Запускайте мессенджер под X11 (например, с ключом --ozone-platform=x11) или входите в "
          "сеанс X11.",
          saved}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Desktop d;
        d.trees = {acting_tree()};
        // An empty std::function must not be called, since that throws, so rows with nullptr are
        // skipped here.
        if (c.change) c.change(d.trees[0]);
        d.field_text = "Обед";
        d.x_problem = c.x_problem;
        d.xwayland = c.xwayland;
        if (!c.window_in_x) d.rect = std::nullopt;
        if (!c.fail_at.empty()) d.fail_at = c.fail_at;
        // No positions, so a fallback by input clicks the centre of the element the tree gave, for
        // instance 320,610 for the save button.
        sa::Profile p = accessible_profile(false);
        p.act_without_input = c.act_without_input;
        EXPECT_EQ(sa::set_status(p, 42, "/nonexistent", d.desktop()), c.log.back() == saved);
        EXPECT_EQ(d.actions, c.actions);
        EXPECT_EQ(log.lines(), c.log);
        if (c.actions == by_tree) {
            EXPECT_EQ(d.clipboard_prepared, 0) << "nothing is pasted";
        }
        if (c.log.back() == saved) {
            double after_settling = 0;
            // Starts at 1 to leave out the settling wait, which varies with the time the
            // preparation took.
            for (std::size_t i = 1; i < d.sleeps.size(); ++i) after_settling += d.sleeps[i];
            // Actions through the tree keep the pace of a run by input: setting the text replaces
            // four key and clipboard steps but still waits as long as they do. Only the total is
            // compared, in the first test 0.4 + 0.5 + 3 × 0.3 = 1.8 s, with room for rounding.
            EXPECT_DOUBLE_EQ(after_settling, sa::AFTER_ICON_WAIT + sa::AFTER_FIELD_WAIT + 3 * sa::AFTER_KEY_WAIT)
                << "the waits of a run by input";
            // The read-back applies to text set through the tree as well as to pasted text.
            EXPECT_EQ(d.texts_read, std::vector<int>{2}) << "the field read back";
        }
    }
}

// With positions alone there is nothing to act on through the tree. The run then logs a warning
// first and goes on by input, starting with the focus, even where no X server is named or the
// profile asked for a run without input.
TEST(ActingWithoutInput, WithoutTheTreeForEveryTargetAWaylandSessionEndsAsBefore) {
    const struct {
        const char* name;
        bool act_without_input;
        bool accessible_icon;
        std::string first_line;
    } cases[] = {
        {"a position target under Wayland", false, false,
         "[WARNING] Сеанс Wayland без X-сервера: щелчки, клавиши и снимок экрана недоступны. Мессенджером можно "
         "управлять только через дерево доступности: задайте все три цели ключами *_accessible."},
        {"the key without any accessible target", true, false,
         "[WARNING] act_without_input задан, но ни одна цель не задана ключом *_accessible: действия вводом, как "
         "обычно."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Desktop d;
        // The row's expected message also chooses the surroundings: a text that mentions Wayland
        // gets a session without X, the other an ordinary desktop.
        if (c.first_line.find("Wayland") != std::string::npos) {
            d.x_problem = "X-сервер не назван";
            d.wayland = true;
        }
        sa::Profile p = pixel_profile();
        p.act_without_input = c.act_without_input;
        // The result is not compared; the row is about the first warning and the first action.
        sa::set_status(p, 42, "/nonexistent", d.desktop());
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(), c.first_line);
        ASSERT_FALSE(d.actions.empty());
        EXPECT_EQ(d.actions.front(), "focus TeamChat") << "by input, as a run without the tree";
    }
}

namespace {

// A control of the tree that lies in a window of its own: the messenger's editor, say.
sa::platform::AccessibleElement in_window(sa::platform::AccessibleElement e, sa::WindowRect window, std::string title) {
    // The window's rectangle bounds where the control may be clicked, and its title is what the
    // messages quote and what is compared with the window found on top.
    e.window = window;
    e.window_name = std::move(title);
    return e;
}

// A window of another program covering the whole 1920 by 1080 screen. The 77 is the PID that the
// messages name; the run's messenger has 42.
const sa::platform::DesktopWindow notes{true, 77, 0, "Notes", {0, 0, 1920, 1080}};

}  // namespace

// Every click is checked first: a point on no monitor, under another program's window, outside
// its control's window or on another control goes to the target's next form, else its ERROR;
// a messenger that ended stops the run; keys go only into the messenger's focused field.
TEST(VerifiedActions, AClickGoesOnlyWhereTheMessengersControlIsAndKeysOnlyIntoItsField) {
    const std::string icon = R"({"role":"button","name":"set a status"})";
    const std::string field = R"({"role":"text","index":0})";
    const std::string save = R"({"name":"Save"})";
    // The seven actions before the save click, made at the centres of the tree's controls. Rows
    // that differ only in the save button start from it.
    const std::vector<std::string> to_the_paste = {"focus TeamChat",  "click 310,405", "click 350,510",
                                                   "chord control+a", "press del",     "clipboard Обед",
                                                   "chord control+v"};
    // Takes the list by value, so to_the_paste itself is not lengthened and can be used by several
    // rows.
    const auto with = [](std::vector<std::string> a, const std::string& last) {
        a.push_back(last);
        return a;
    };
    const struct {
        const char* name;
        // Alters one thing on a desktop where the run would otherwise succeed, so the row's
        // outcome follows from that change alone.
        std::function<void(Desktop&)> stage;
        bool positions_too;
        std::vector<std::string> actions;
        std::vector<std::string> log;
    } cases[] = {
        {"the save button's point on no monitor, its position beside it",
         [](Desktop& d) {
             // A monitor 600 high holds the icon at y 405 and the field at 510 but not the save
             // button at 610. The position beside it gives 150,260, which is on the monitor.
             d.monitors = {{0, 0, 1920, 600}};
         },
         true,
         with(to_the_paste, "click 150,260"),
         {"[WARNING] Щелчок в точке (320, 610) для " + save + " не сделан: точка не лежит ни на одном мониторе",
          "[INFO] Статус установлен: Обед"}},
        {"another program's window over the field, nothing else given",
         [](Desktop& d) {
             // Covers x from 340 and y from 500, 30 each way: the field's 350,510 is under it, the
             // icon's 310,405 is not, so the run stops at the second click.
             d.windows_at = {{{340, 500, 30, 30}, notes}};
         },
         false,
         {"focus TeamChat", "click 310,405"},
         {"[WARNING] Щелчок в точке (350, 510) для " + field +
              " не сделан: сверху окно «Notes» (PID 77), не мессенджера",
          "[ERROR] Поле статуса не нажато: сверху окно «Notes» (PID 77), не мессенджера"}},
        {"the field scrolled out of its window, its position beside it",
         [](Desktop& d) {
             // The window reaches from y 400 to 490, so the field's centre at 510 lies below it.
             // The target's position, 130,240, is clicked in its place, and the save button is
             // again taken from the tree.
             d.trees[0].elements[1] = in_window(d.trees[0].elements[1], {300, 400, 200, 90}, "TeamChat");
         },
         true,
         {"focus TeamChat", "click 310,405", "click 130,240", "chord control+a", "press del", "clipboard Обед",
          "chord control+v", "click 320,610"},
         {"[WARNING] Щелчок в точке (350, 510) для " + field +
              " не сделан: элемент вне своего окна «TeamChat» (прокручен или скрыт)",
          "[INFO] Статус установлен: Обед"}},
        {"another control at the field's point",
         [](Desktop& d) {
             // Keyed by the field's handle: the check at its point finds a different control,
             // although the window on top is the right one.
             d.elements_at[2] = {sa::platform::ElementAtPoint::Hit::other, "push button «Save»", {}};
         },
         false,
         {"focus TeamChat", "click 310,405"},
         {"[WARNING] Щелчок в точке (350, 510) для " + field +
              " не сделан: в этой точке другой элемент: push button «Save»",
          "[ERROR] Поле статуса не нажато: в этой точке другой элемент: push button «Save»"}},
        {"the main window over the editor's save button",
         [](Desktop& d) {
             // The editor's rectangle contains the button's 320,610, so the check against its own
             // window passes. What refuses the click is the title on top: being a window of the
             // same program is not enough.
             d.trees[0].elements[2] = in_window(d.trees[0].elements[2], {250, 550, 300, 200}, "Status editor");
         },
         false,
         to_the_paste,
         {"[WARNING] Щелчок в точке (320, 610) для " + save +
              " не сделан: сверху другое окно мессенджера: «TeamChat», а не «Status editor»",
          "[ERROR] Кнопка «Сохранить» не нажата: сверху другое окно мессенджера: «TeamChat», а не «Status editor»"}},
        {"a dialog of the messenger's over its window counts as its own",
         [](Desktop& d) {
             // This window has 0 in the PID's place and 42, the messenger's, in the next field.
             // That is enough to count it as the messenger's, so the clicks beneath it go ahead.
             d.windows_at = {{{0, 0, 1920, 1080}, {true, 0, 42, "Status", {}}}};
         },
         false,
         with(to_the_paste, "click 320,610"),
         {"[INFO] Статус установлен: Обед"}},
        {"the keyboard with another program",
         [](Desktop& d) { d.focus.window = notes; },
         false,
         {"focus TeamChat", "click 310,405", "click 350,510"},
         {"[ERROR] Клавиши не отправлены: фокус ввода у окна «Notes» (PID 77), не у мессенджера"}},
        {"the field without the focus",
         [](Desktop& d) { d.unfocused = {2}; },
         false,
         {"focus TeamChat", "click 310,405", "click 350,510"},
         {"[ERROR] Клавиши не отправлены: поле статуса не в фокусе"}},
        {"the focus lost after Delete",
         [](Desktop& d) {
             // The focus is lost halfway through the keys, not before them. It is checked again
             // after Delete, so neither the clipboard step nor the paste follows.
             d.focus_lost_after = "press del";
             d.focus_lost_to = notes;
         },
         false,
         {"focus TeamChat", "click 310,405", "click 350,510", "chord control+a", "press del"},
         {"[ERROR] Клавиши не отправлены: фокус ввода у окна «Notes» (PID 77), не у мессенджера"}},
        {"two buttons named Save",
         [](Desktop& d) {
             // A second match later in the tree. The first one, at 320,610, is still clicked, but
             // the warning says how many there were and how to choose another.
             d.trees[0].elements.push_back(control("button", "Save", {500, 600, 40, 20}, 4));
         },
         false,
         with(to_the_paste, "click 320,610"),
         {"[WARNING] Элементу " + save +
              " подходят 2 показанных элементов: взят первый в порядке дерева (задайте index, чтобы выбрать другой).",
          "[INFO] Статус установлен: Обед"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Desktop d;
        d.trees = {messenger_tree};
        d.field_text = "Обед";
        // Runs after the defaults above, so that a row can override the tree, the focus or the
        // monitors.
        c.stage(d);
        EXPECT_EQ(sa::set_status(accessible_profile(c.positions_too), 42, "/nonexistent", d.desktop()),
                  c.log.back().rfind("[INFO]", 0) == 0);
        std::vector<std::string> done;
        // Entries named "fail-safe" are left out, so the comparison covers just the focus, the
        // clicks, the keys and the clipboard.
        for (const auto& a : d.actions)
            if (a != "fail-safe") done.push_back(a);
        EXPECT_EQ(done, c.actions);
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST(VerifiedActions, AMessengerThatEndsMidRunStopsItAndAnImageRefusedThereGoesToItsPosition) {
    {
        test::LogCapture log;
        Desktop d;
        // The set of callbacks is held in a local so that one can be replaced before the run; the
        // recording still goes to d.
        sa::Desktop desktop = d.desktop();
        // Gone once the icon was clicked: the field's position would land on whatever lies beneath.
        desktop.process_alive = [&d](sa::platform::ProcessId) { return d.clicks.empty(); };
        // An ended messenger gives false and one error in the log, not an exception. It also stops
        // the run although the next target has a usable position.
        EXPECT_FALSE(sa::set_status(pixel_profile(), 42, "/nonexistent", desktop));
        EXPECT_EQ(d.actions, (std::vector<std::string>{"focus TeamChat", "click 110,220"}));
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"[ERROR] Мессенджер завершился (PID 42): действия прекращены."}));
    }
    {
        test::LogCapture log;
        Desktop d;
        // The image is found, but at x 2500, to the right of every monitor. The match is refused
        // like any other point and the field's own position takes over.
        d.image_at = std::pair{2500.0, 300.0};
        sa::Profile p = pixel_profile();
        p.targets[sa::STATUS_FIELD].image = sa::to_image_value("images/field.png");
        EXPECT_TRUE(sa::set_status(p, 42, "/nonexistent", d.desktop()));
        // The field's entry is "click 130,240", from its position; the refused match leaves no
        // entry of its own.
        EXPECT_EQ(d.actions, whole_sequence) << "the image's match is never clicked";
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[WARNING] Щелчок в точке (2500, 300) для images/field.png "
                                                         "не сделан: точка не лежит ни на одном мониторе",
                                                         "[INFO] Статус установлен: Обед"}));
    }
}

// Once the tree fails to answer in time it is not asked again, as each further question could cost
// the same delay. The reason is kept: all three targets still get their warning with it and are
// then clicked by position.
TEST(VerifiedActions, ATreeThatStopsAnsweringIsLeftForTheRestOfTheRun) {
    test::LogCapture log;
    Desktop d;
    const std::string why = "приложение не ответило за 0,8 с";
    // A failed answer: no success, the reason, no elements, and the fifth field true, which marks
    // a tree that stopped answering, unlike one that lacks a control.
    d.trees = {{false, why, {}, {}, true, {}}};
    EXPECT_TRUE(sa::set_status(accessible_profile(true), 42, "/nonexistent", d.desktop()));
    EXPECT_EQ(d.lookups, 2) << "the settling wait's look and the icon's, then none";
    // Three warnings, one per target, and the final success. An ASSERT, since the loop below
    // indexes the lines.
    ASSERT_EQ(log.lines().size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(log.lines()[i].find(why), std::string::npos) << log.lines()[i];
    EXPECT_EQ(log.lines().back(), "[INFO] Статус установлен: Обед");
}

// The same visible text can be stored as "e" plus a combining accent or as the single letter "é".
// A field may return the second form for the first, so the comparison goes through normalize;
// comparing bytes alone would take a correct field for one that refused the text.
TEST(VerifiedActions, TheFieldIsReadBackInItsComposedForm) {
    const std::string decomposed = "Cafe\u0301 open", composed = "Caf\u00e9 open";
    for (const bool normalizes : {true, false}) {
        SCOPED_TRACE(normalizes ? "normalised" : "bytes alone");
        test::LogCapture log;
        Desktop d;
        d.trees = {messenger_tree};
        d.field_text = composed;
        sa::Desktop desktop = d.desktop();
        // Replaces the desktop's normalisation: one round joins the letter and its accent, the
        // other hands the text back unchanged.
        desktop.normalize = [&](const std::string& text, std::string&) -> std::optional<std::string> {
            return normalizes ? sa::replace_all(text, "e\u0301", "\u00e9") : text;
        };
        sa::Profile p = accessible_profile(true);
        p.status_message = decomposed;
        // With both texts composed they agree and the status is saved. Unchanged, they differ in
        // their bytes, and the run stops before the save button.
        EXPECT_EQ(sa::set_status(p, 42, "/nonexistent", desktop), normalizes);
    }
}
