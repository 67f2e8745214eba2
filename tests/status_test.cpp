// The status sequence over a recorded desktop: what it does, in which order, and where it stops
// when a target has no position or an action fails.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "status/status.hpp"
#include "support/log_capture.hpp"

namespace {

using sa::json;
using sa::platform::InputResult;
using sa::platform::Key;

std::string key_name(Key k) {
    switch (k) {
        case Key::control: return "control";
        case Key::a: return "a";
        case Key::v: return "v";
        case Key::del: return "del";
    }
    return "?";
}

// Records every action; the one whose record starts with `fail_at` fails.
struct Desktop {
    std::vector<std::string> actions;
    std::vector<double> sleeps;
    std::string fail_at = "(none)";
    int prepared = 0;
    std::chrono::milliseconds preparing{0};

    InputResult result(const std::string& action) {
        actions.push_back(action);
        if (action.rfind(fail_at, 0) == 0) return {false, false, "XTestFakeKeyEvent failed"};
        return {};
    }

    sa::StatusFacilities facilities() {
        return {
            .focus = [this](const std::string& title, auto) { return result("focus " + title).ok; },
            .window_rect = [](const std::string&, auto) { return std::optional<sa::WindowRect>({100, 200, 400, 300}); },
            .prepare_images =
                [this](const sa::Profile&, const std::filesystem::path&) {
                    ++prepared;
                    std::this_thread::sleep_for(preparing);
                },
            .click_image = [this](const json& image, const std::filesystem::path&,
                                  double) { return result("image " + image.get<std::string>()).ok; },
            .click = [this](double x, double y) { return result("click " + std::to_string(int(x)) + "," + std::to_string(int(y))); },
            .key_chord = [this](Key m, Key k) { return result("chord " + key_name(m) + "+" + key_name(k)); },
            .key_press = [this](Key k) { return result("press " + key_name(k)); },
            .set_clipboard =
                [this](const std::string& text, std::string& error) {
                    const bool ok = result("clipboard " + text).ok;
                    if (!ok) error = "XSetSelectionOwner: another client holds CLIPBOARD";
                    return ok;
                },
            .sleep = [this](double s) { sleeps.push_back(s); },
        };
    }
};

sa::Profile pixel_profile() {
    sa::Profile p;
    p.window_title = "TeamChat";
    p.status_message = "Обед";
    p.icon_position = {10, 20};
    p.status_position = {30, 40};
    p.save_button_position = {50, 60};
    return p;
}

const std::vector<std::string> whole_sequence = {
    "focus TeamChat", "click 110,220", "click 130,240", "chord control+a", "press del",
    "clipboard Обед", "chord control+v", "click 150,260"};

}  // namespace

TEST(StatusSequence, PixelTargetsRunTheWholeSequenceWithItsWaits) {
    test::LogCapture log;
    Desktop d;
    EXPECT_TRUE(sa::set_status(pixel_profile(), 42, "/nonexistent", d.facilities()));
    EXPECT_EQ(d.actions, whole_sequence);
    ASSERT_EQ(d.sleeps.size(), 6u);
    EXPECT_NEAR(d.sleeps[0], 0.7, 0.05);
    EXPECT_EQ(std::vector<double>(d.sleeps.begin() + 1, d.sleeps.end()), (std::vector<double>{0.4, 0.5, 0.3, 0.3, 0.3}));
    EXPECT_EQ(d.prepared, 0) << "nothing to prepare without images";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] Статус установлен: Обед"}));
}

TEST(StatusSequence, ImagesArePreparedWithinTheSettlingWait) {
    test::LogCapture log;
    Desktop d;
    d.preparing = std::chrono::milliseconds(300);
    sa::Profile p = pixel_profile();
    p.status_image = "images/field.png";
    EXPECT_TRUE(sa::set_status(p, 42, "/nonexistent", d.facilities()));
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
        {"status", 2, "[ERROR] Не заданы координаты поля статуса (status_image или status_position / status_position_rel)."},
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
        (target == "icon" ? p.icon_position : target == "status" ? p.status_position : p.save_button_position) = nullptr;
        EXPECT_FALSE(sa::set_status(p, 42, "/nonexistent", d.facilities()));
        EXPECT_EQ(d.actions, std::vector<std::string>(whole_sequence.begin(), whole_sequence.begin() + c.actions_before));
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
            sa::set_status(pixel_profile(), 42, "/nonexistent", d.facilities());
            ADD_FAILURE() << "no error";
        } catch (const sa::RunError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        ASSERT_FALSE(d.actions.empty());
        EXPECT_EQ(d.actions.back().rfind(c.fail_at, 0), 0u) << "an action after the failed one: " << d.actions.back();
        EXPECT_TRUE(log.lines().empty()) << "the run's caller logs the error";
    }
}
