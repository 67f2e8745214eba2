#include "status/status.hpp"

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/sleep.hpp"
#include "config/values.hpp"
#include "desktop/window.hpp"
#include "platform/clipboard.hpp"
#include "platform/input.hpp"
#include "screen/click_position.hpp"
#include "screen/image_search.hpp"

namespace sa {

namespace {

struct Target {
    const json& image;
    const json& pixel;
    const json& fraction;
    const char* image_not_found;
    const char* no_position;
    bool warn_without_rect;
};

// Input that fails here cannot be survived: the sequence would go on typing into the unknown.
void must(const platform::InputResult& r) {
    if (!r.ok) throw RunError(r.error);
}

bool click_target(const Target& t, const std::optional<WindowRect>& rect, double confidence,
                  const std::filesystem::path& folder) {
    if (is_set(t.image)) {
        if (find_and_click_image(t.image, folder, confidence)) return true;
        log_error(t.image_not_found, {t.image.is_string() ? t.image.get<std::string>() : t.image.dump()});
        return false;
    }
    const auto point = _resolve_click_position(rect, t.pixel, t.fraction);
    if (!point) {
        log_error(t.no_position);
        return false;
    }
    if (t.warn_without_rect && !rect) log_warning("Позиция окна не получена; координаты считаются абсолютными.");
    must(platform::click(point->x, point->y));
    return true;
}

}  // namespace

bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid,
                const std::filesystem::path& program_folder) {
    // Converted first, so a bad value ends the run before anything is clicked.
    const double confidence = to_confidence(profile.image_confidence);
    if (!focus_window(profile.window_title, pid)) {
        log_error("Не удалось активировать окно: %s", {profile.window_title});
        return false;
    }
    sleep_seconds(0.7);
    const auto rect = get_window_rect(profile.window_title, pid);

    const Target icon{profile.icon_image, profile.icon_position, profile.icon_position_rel,
                      "Не найдена картинка иконки: %s",
                      "Не заданы координаты иконки (icon_image или icon_position / icon_position_rel).", true};
    const Target field{profile.status_image, profile.status_position, profile.status_position_rel,
                       "Не найдена картинка поля статуса: %s",
                       "Не заданы координаты поля статуса (status_image или status_position / status_position_rel).",
                       false};
    const Target save{profile.save_button_image, profile.save_button_position, profile.save_button_position_rel,
                      "Не найдена картинка кнопки «Сохранить»: %s",
                      "Не заданы координаты кнопки сохранения (save_button_image или save_button_position / "
                      "save_button_position_rel).",
                      false};

    if (!click_target(icon, rect, confidence, program_folder)) return false;
    sleep_seconds(0.4);
    if (!click_target(field, rect, confidence, program_folder)) return false;
    sleep_seconds(0.5);

    must(platform::key_chord(platform::Key::control, platform::Key::a));
    sleep_seconds(0.3);
    must(platform::key_press(platform::Key::del));
    sleep_seconds(0.3);
    std::string error;
    if (!platform::set_clipboard_text(profile.status_message, error)) throw RunError("буфер обмена: " + error);
    must(platform::key_chord(platform::Key::control, platform::Key::v));
    sleep_seconds(0.3);

    if (!click_target(save, rect, confidence, program_folder)) return false;
    log_info("Статус установлен: %s", {profile.status_message});
    return true;
}

}  // namespace sa
