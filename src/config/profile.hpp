#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/geometry.hpp"
#include "platform/accessibility.hpp"

namespace sa {

// An image target's path as configured, relative to the program folder or absolute.
struct ImageValue {
    bool set = false;
    bool text = true;        // false: set to something that is not a text, which ends the run where it is used
    std::string configured;  // the path as written; the value quoted when it is not a text
};

// A target's control as the accessibility tree describes it.
struct AccessibleValue {
    bool set = false;
    platform::ElementQuery query;
    std::string configured;  // the value as written, quoted, for the messages
    // Set when the value has another shape: the sequence ends the run with it before any click.
    std::string error;
};

// One control of the messenger's window, in every form the configuration can give it.
struct Target {
    AccessibleValue accessible;  // tried first
    ImageValue image;
    Position position;      // pixel offset from the window's top-left corner
    Position position_rel;  // fractions of the window's width and height
};

// A target's keys in config.json and the messages of the sequence that clicks it.
struct TargetKeys {
    const char* name;  // as the setup tool names it
    const char* image;
    const char* position;
    const char* position_rel;
    const char* accessible;
    const char* image_not_found;    // ERROR, "%s": the image path as configured
    const char* element_not_found;  // ERROR, "%s": the accessible value as configured
    const char* no_position;        // ERROR
    const char* not_clicked;        // ERROR, "%s": why no form of the target could be clicked where it is
};

// In the order of the sequence: the icon clicked on the way to the field, the field, the button.
inline constexpr std::array<TargetKeys, 3> TARGET_KEYS = {{
    {"icon", "icon_image", "icon_position", "icon_position_rel", "icon_accessible", "Не найдена картинка иконки: %s",
     "Не найден элемент иконки: %s", "Не заданы координаты иконки (icon_image или icon_position / icon_position_rel).",
     "Иконка не нажата: %s"},
    {"field", "status_image", "status_position", "status_position_rel", "status_accessible",
     "Не найдена картинка поля статуса: %s", "Не найден элемент поля статуса: %s",
     "Не заданы координаты поля статуса (status_image или status_position / status_position_rel).",
     "Поле статуса не нажато: %s"},
    {"save", "save_button_image", "save_button_position", "save_button_position_rel", "save_button_accessible",
     "Не найдена картинка кнопки «Сохранить»: %s", "Не найден элемент кнопки «Сохранить»: %s",
     "Не заданы координаты кнопки сохранения (save_button_image или save_button_position / "
     "save_button_position_rel).",
     "Кнопка «Сохранить» не нажата: %s"},
}};

enum TargetIndex : std::size_t { ICON = 0, STATUS_FIELD = 1, SAVE_BUTTON = 2 };

// One completed configuration block, its values converted.
struct Profile {
    std::string window_title;
    std::string process_name;
    std::string status_message;
    std::int64_t startup_delay = 60;
    double image_confidence = 0.8;
    // Set when the configured confidence is not a number: the sequence ends the run with it.
    std::string image_confidence_error;
    std::array<Target, 3> targets;  // as TARGET_KEYS
    // Act through the accessibility tree where it can: no window activated, no pointer moved, no
    // key sent, the clipboard left alone.
    bool act_without_input = false;
};

}  // namespace sa
