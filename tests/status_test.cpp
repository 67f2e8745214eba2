// The status sequence over a recorded desktop: what it does, in which order, and where it stops
// when a target has no position or an action fails.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "config/values.hpp"
#include "status/status.hpp"
#include "support/log_capture.hpp"
#include "support/recording_desktop.hpp"

namespace {

using sa::json;

using Desktop = test::RecordingDesktop;

sa::Profile pixel_profile() {
    sa::Profile p;
    p.window_title = "TeamChat";
    p.status_message = "Обед";
    p.targets[sa::ICON].position = sa::to_pixel_position({10, 20});
    p.targets[sa::STATUS_FIELD].position = sa::to_pixel_position({30, 40});
    p.targets[sa::SAVE_BUTTON].position = sa::to_pixel_position({50, 60});
    return p;
}

const std::vector<std::string> whole_sequence = {"focus TeamChat",  "click 110,220", "click 130,240",
                                                 "chord control+a", "press del",     "clipboard Обед",
                                                 "chord control+v", "click 150,260"};

}  // namespace

TEST(StatusSequence, PixelTargetsRunTheWholeSequenceWithItsWaits) {
    test::LogCapture log;
    Desktop d;
    EXPECT_TRUE(sa::set_status(pixel_profile(), 42, "/nonexistent", d.desktop()));
    EXPECT_EQ(d.actions, whole_sequence);
    ASSERT_EQ(d.sleeps.size(), 6u);
    EXPECT_NEAR(d.sleeps[0], 0.7, 0.05);
    EXPECT_EQ(std::vector<double>(d.sleeps.begin() + 1, d.sleeps.end()),
              (std::vector<double>{0.4, 0.5, 0.3, 0.3, 0.3}));
    EXPECT_EQ(d.prepared, 0) << "nothing to prepare without images";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] Статус установлен: Обед"}));
}

TEST(StatusSequence, ImagesArePreparedWithinTheSettlingWait) {
    test::LogCapture log;
    Desktop d;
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

TEST(StatusSequence, TargetWithoutPositionStopsThereWithItsError) {
    const struct {
        const char* target;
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
        const std::string target = c.target;
        p.targets[target == "icon" ? sa::ICON : target == "status" ? sa::STATUS_FIELD : sa::SAVE_BUTTON].position = {};
        EXPECT_FALSE(sa::set_status(p, 42, "/nonexistent", d.desktop()));
        EXPECT_EQ(d.actions,
                  std::vector<std::string>(whole_sequence.begin(), whole_sequence.begin() + c.actions_before));
        EXPECT_EQ(log.lines(), (std::vector<std::string>{c.error}));
    }
}

TEST(StatusSequence, FailedActionEndsTheRunAndNothingFollowsIt) {
    const struct {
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
            ADD_FAILURE() << "no error";
        } catch (const sa::RunError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        ASSERT_FALSE(d.actions.empty());
        EXPECT_EQ(d.actions.back().rfind(c.fail_at, 0), 0u) << "an action after the failed one: " << d.actions.back();
        EXPECT_TRUE(log.lines().empty()) << "the run's caller logs the error";
    }
}

TEST(StatusSequence, ATargetOnlyAnImageCanFindEndsBeforeTheFirstClickWhenNoImageCanBeLookedFor) {
    const std::string no_module = "OpenCV (/p/status_automation_opencv.so): dlopen: cannot open shared object file";
    const struct {
        const char* name;
        std::size_t image_target;
        bool position_too;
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
        if (!c.position_too) p.targets[c.image_target].position = {};
        p.targets[c.image_target].image = sa::to_image_value("images/save.png");
        EXPECT_EQ(sa::set_status(p, 42, "/nonexistent", d.desktop()), c.log.size() == 1);
        EXPECT_EQ(d.prepared, 1);
        EXPECT_EQ(d.actions, c.actions);
        EXPECT_EQ(log.lines(), c.log);
    }
}

namespace {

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
     control("button", "Save", {300, 600, 40, 20}, 3)}};

sa::Profile accessible_profile(bool positions_too) {
    sa::Profile p = positions_too ? pixel_profile() : sa::Profile{};
    p.window_title = "TeamChat";
    p.status_message = "Обед";
    const char* values[] = {R"({"role": "button", "name": "set a status"})", R"({"role": "text", "index": 0})",
                            R"({"name": "Save"})"};
    for (std::size_t i = 0; i < 3; ++i)
        p.targets[i].accessible = sa::to_accessible_value(json::parse(values[i]), sa::TARGET_KEYS[i].accessible);
    return p;
}

}  // namespace

TEST(AccessibleTargets, ControlsFoundInTheTreeAreClickedAtTheirCentresAndTheFieldIsReadBack) {
    test::LogCapture log;
    Desktop d;
    d.trees = {messenger_tree};
    d.field_text = "Обед";
    EXPECT_TRUE(sa::set_status(accessible_profile(true), 42, "/nonexistent", d.desktop()));
    EXPECT_EQ(d.actions,
              (std::vector<std::string>{"focus TeamChat", "click 310,405", "click 350,510", "chord control+a",
                                        "press del", "clipboard Обед", "chord control+v", "click 320,610"}));
    EXPECT_EQ(d.reached, 1);
    EXPECT_EQ(d.texts_read, std::vector<int>{2});
    ASSERT_EQ(d.sleeps.size(), 6u) << "the sequence's own waits, nothing more";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] Статус установлен: Обед"}));

    // Without an accessible target the tree is never reached.
    Desktop plain;
    EXPECT_TRUE(sa::set_status(pixel_profile(), 42, "/nonexistent", plain.desktop()));
    EXPECT_EQ(plain.reached, 0);
    EXPECT_EQ(plain.lookups, 0);
}

TEST(AccessibleTargets, ATargetTheTreeCannotGiveFallsBackOrEndsWithItsError) {
    const std::string icon = R"({"role":"button","name":"set a status"})";
    const std::string save = R"({"name":"Save"})";
    const std::string nothing = "в окнах мессенджера нет такого показанного элемента";
    const struct {
        const char* name;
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
        d.trees = {{true, {}, {}, c.tree}};
        d.field_text = "Обед";
        EXPECT_EQ(sa::set_status(accessible_profile(c.positions_too), 42, "/nonexistent", d.desktop()),
                  c.log.back().rfind("[INFO]", 0) == 0);
        EXPECT_EQ(d.actions, c.actions);
        EXPECT_EQ(log.lines(), c.log);
        if (!c.unreachable.empty()) {
            EXPECT_EQ(d.lookups, 0);
        }
    }
}

TEST(AccessibleTargets, AFieldThatDidNotTakeTheTextIsNeverSaved) {
    const struct {
        const char* name;
        std::optional<std::string> text;  // what the field holds after the paste; none: it cannot be read
        bool offers_text;
        bool saved;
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
        d.trees[0].elements[1].has_text = c.offers_text;
        d.field_text = c.text;
        EXPECT_EQ(sa::set_status(accessible_profile(true), 42, "/nonexistent", d.desktop()), c.saved);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(), c.first_line);
        EXPECT_EQ(d.actions.back() == "click 320,610", c.saved);
    }
}

TEST(AccessibleTargets, AValueOfAnotherShapeEndsTheRunBeforeAnythingIsDone) {
    Desktop d;
    sa::Profile p = accessible_profile(true);
    p.targets[sa::SAVE_BUTTON].accessible =
        sa::to_accessible_value(json::parse(R"({"role": "knob"})"), "save_button_accessible");
    EXPECT_THROW(sa::set_status(p, 42, "/nonexistent", d.desktop()), sa::RunError);
    EXPECT_TRUE(d.actions.empty());
}
