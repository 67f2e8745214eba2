#include "status/status.hpp"

#include <chrono>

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
                  const std::filesystem::path& folder, const StatusFacilities& desktop) {
    if (is_set(t.image)) {
        if (desktop.click_image(t.image, folder, confidence)) return true;
        log_error(t.image_not_found, {t.image.is_string() ? t.image.get<std::string>() : quote(t.image)});
        return false;
    }
    const auto point = _resolve_click_position(rect, t.pixel, t.fraction);
    if (!point) {
        log_error(t.no_position);
        return false;
    }
    if (t.warn_without_rect && !rect) log_warning("Позиция окна не получена; координаты считаются абсолютными.");
    must(desktop.click(point->x, point->y));
    return true;
}

}  // namespace

const StatusFacilities& desktop_status_facilities() {
    static const StatusFacilities facilities{
        .focus = [](const std::string& title, std::optional<platform::ProcessId> pid) { return focus_window(title, pid); },
        .window_rect = [](const std::string& title,
                          std::optional<platform::ProcessId> pid) { return get_window_rect(title, pid); },
        .prepare_images =
            [](const Profile& p, const std::filesystem::path& folder) {
                prepare_image_search({&p.icon_image, &p.status_image, &p.save_button_image}, folder);
            },
        .click_image = [](const json& image, const std::filesystem::path& folder,
                          double confidence) { return find_and_click_image(image, folder, confidence); },
        .click = platform::click,
        .key_chord = platform::key_chord,
        .key_press = platform::key_press,
        .set_clipboard = platform::set_clipboard_text,
        .sleep = sleep_seconds,
    };
    return facilities;
}

bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid,
                const std::filesystem::path& program_folder, const StatusFacilities& desktop) {
    // Converted first, so a bad value ends the run before anything is clicked.
    const double confidence = to_confidence(profile.image_confidence);
    if (!desktop.focus(profile.window_title, pid)) {
        log_error("Не удалось активировать окно: %s", {profile.window_title});
        return false;
    }
    // The window settles in front meanwhile; the image search's set-up costs the run nothing.
    const auto settle_start = std::chrono::steady_clock::now();
    if (is_set(profile.icon_image) || is_set(profile.status_image) || is_set(profile.save_button_image))
        desktop.prepare_images(profile, program_folder);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - settle_start;
    desktop.sleep(0.7 - spent.count());
    const auto rect = desktop.window_rect(profile.window_title, pid);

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

    if (!click_target(icon, rect, confidence, program_folder, desktop)) return false;
    desktop.sleep(0.4);
    if (!click_target(field, rect, confidence, program_folder, desktop)) return false;
    desktop.sleep(0.5);

    must(desktop.key_chord(platform::Key::control, platform::Key::a));
    desktop.sleep(0.3);
    must(desktop.key_press(platform::Key::del));
    desktop.sleep(0.3);
    std::string error;
    if (!desktop.set_clipboard(profile.status_message, error)) throw RunError("буфер обмена: " + error);
    must(desktop.key_chord(platform::Key::control, platform::Key::v));
    desktop.sleep(0.3);

    if (!click_target(save, rect, confidence, program_folder, desktop)) return false;
    log_info("Статус установлен: %s", {profile.status_message});
    return true;
}

}  // namespace sa
