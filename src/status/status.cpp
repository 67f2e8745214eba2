#include "status/status.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/waits.hpp"
#include "screen/accessible_search.hpp"
#include "screen/click_position.hpp"

namespace sa {

namespace {

// Input that fails here cannot be survived: the sequence would go on typing into the unknown.
void must(const platform::InputResult& r) {
    if (!r.ok) throw RunError(r.error);
}

// What the sequence knows of the messenger while it runs.
struct Run {
    const Profile& profile;
    std::optional<platform::ProcessId> pid;
    const std::filesystem::path& folder;
    const Desktop& desktop;
    // The window's rectangle, read once, when a position or an image first needs it: controls
    // found in the tree need none, and each reading costs the window manager's round trips.
    std::optional<std::optional<WindowRect>> rect_read;
    const std::optional<WindowRect>& rect() {
        if (!rect_read) rect_read = desktop.window_rect(profile.window_title, pid);
        return *rect_read;
    }
    std::string tree_unreachable;                      // why the accessibility tree cannot be used, when it cannot
    std::optional<platform::AccessibleElement> field;  // the status field, when the tree gave it
};

bool has_image_or_position(const Target& t) {
    return t.image.set || t.position.form != Position::Form::absent || t.position_rel.form != Position::Form::absent;
}

// Every form a target can take is resolved here, in the order that decides between them: the
// control found in the accessibility tree, else an image that is set, even when positions are
// given as well, else the positions.
bool click_target(std::size_t index, Run& run) {
    const Profile& profile = run.profile;
    const Desktop& desktop = run.desktop;
    const auto& folder = run.folder;
    const Target& t = profile.targets[index];
    const TargetKeys& keys = TARGET_KEYS[index];
    if (t.accessible.set) {
        const ElementMatch m =
            find_element(desktop, run.pid, profile.window_title, t.accessible.query, run.tree_unreachable);
        if (m.found) {
            const ScreenPoint centre = element_centre(m.element);
            must(desktop.click(centre.x, centre.y));
            if (index == STATUS_FIELD) run.field = m.element;
            return true;
        }
        log_warning("Элемент %s не найден в дереве доступности: %s", {t.accessible.configured, m.why});
        if (!has_image_or_position(t)) {
            log_error(keys.element_not_found, {t.accessible.configured});
            return false;
        }
    }
    if (t.image.set) {
        if (!t.image.text) throw RunError("путь к изображению должен быть текстом: " + t.image.configured);
        // The window is searched first: on a busy screen, far less to look through.
        if (desktop.click_image(desktop, t.image.configured, folder, profile.image_confidence, run.rect())) return true;
        log_error(keys.image_not_found, {t.image.configured});
        return false;
    }
    const std::optional<WindowRect>& rect = run.rect();
    const auto point = _resolve_click_position(rect, t.position, t.position_rel);
    if (!point) {
        log_error(keys.no_position);
        return false;
    }
    if (index == ICON && !rect) log_warning("Позиция окна не получена; координаты считаются абсолютными.");
    must(desktop.click(point->x, point->y));
    return true;
}

// The first target given by an image alone, without a position of either kind or an accessible value.
std::optional<std::size_t> image_only_target(const Profile& profile) {
    for (std::size_t i = 0; i < profile.targets.size(); ++i) {
        const Target& t = profile.targets[i];
        if (!t.accessible.set && t.image.set && t.image.text && t.position.form == Position::Form::absent &&
            t.position_rel.form == Position::Form::absent)
            return i;
    }
    return std::nullopt;
}

// A field found in the tree that offers its text is read back, so that a status the field did
// not take (cut to its length, refused) is never saved and reported as set.
bool field_took_text(const Run& run) {
    if (!run.field || !run.field->has_text) return true;
    std::string error;
    const auto text = run.desktop.element_text(run.field->handle, error);
    if (!text) {
        log_warning("Текст поля статуса не прочитан: %s", {error});
        return true;
    }
    if (*text == run.profile.status_message) return true;
    log_error("Поле статуса не приняло текст: в поле «%s» вместо «%s».",
              {shorten(*text), shorten(run.profile.status_message)});
    return false;
}

}  // namespace

bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid,
                const std::filesystem::path& program_folder, const Desktop& desktop) {
    // A confidence that is no number ends the run before anything is clicked.
    if (!profile.image_confidence_error.empty()) throw RunError(profile.image_confidence_error);
    for (const Target& t : profile.targets)
        if (!t.accessible.error.empty()) throw RunError(t.accessible.error);
    if (!desktop.focus_window(profile.window_title, pid)) {
        log_error("Не удалось активировать окно: %s", {profile.window_title});
        return false;
    }
    // The window settles in front meanwhile; the image search's set-up costs the run nothing.
    const auto settle_start = std::chrono::steady_clock::now();
    std::vector<std::string> images;
    for (const Target& t : profile.targets)
        if (t.image.set && t.image.text) images.push_back(t.image.configured);
    const std::string unavailable = images.empty() ? "" : desktop.prepare_images(desktop, images, program_folder);
    // A target that only an image can find cannot be clicked in this run: ending before the first
    // click leaves the messenger's status as it was, where going on would clear it and save nothing.
    if (const auto index = image_only_target(profile); index && !unavailable.empty()) {
        log_warning("Поиск по картинке недоступен: %s", {unavailable});
        log_error(TARGET_KEYS[*index].image_not_found, {profile.targets[*index].image.configured});
        return false;
    }
    Run run{profile, pid, program_folder, desktop, std::nullopt, {}, std::nullopt};
    if (std::any_of(profile.targets.begin(), profile.targets.end(), [](const Target& t) { return t.accessible.set; }))
        run.tree_unreachable = pid ? desktop.reach_elements(*pid) : "процесс мессенджера не известен";
    // The tree's first answer is its slowest: asked here, the icon's lookup after the wait is not.
    if (const Target& icon = profile.targets[ICON]; icon.accessible.set && run.tree_unreachable.empty())
        find_element_now(desktop, pid, profile.window_title, icon.accessible.query, {});
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - settle_start;
    desktop.sleep(SETTLE_WAIT - spent.count());

    if (!click_target(ICON, run)) return false;
    desktop.sleep(AFTER_ICON_WAIT);
    if (!click_target(STATUS_FIELD, run)) return false;
    desktop.sleep(AFTER_FIELD_WAIT);

    must(desktop.key_chord(platform::Key::control, platform::Key::a));
    desktop.sleep(AFTER_KEY_WAIT);
    must(desktop.key_press(platform::Key::del));
    desktop.sleep(AFTER_KEY_WAIT);
    std::string error;
    if (!desktop.set_clipboard(profile.status_message, error)) throw RunError("буфер обмена: " + error);
    must(desktop.key_chord(platform::Key::control, platform::Key::v));
    desktop.sleep(AFTER_KEY_WAIT);
    if (!field_took_text(run)) return false;

    if (!click_target(SAVE_BUTTON, run)) return false;
    log_info("Статус установлен: %s", {profile.status_message});
    return true;
}

}  // namespace sa
