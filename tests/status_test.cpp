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
