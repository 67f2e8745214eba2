#include "status/status.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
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

// How the run reaches the messenger's controls.
enum class Way {
    input,      // the window in front, clicks, keys and a paste
    tree,       // the tree's own actions where the controls offer them, input for the rest
    tree_only,  // the tree or nothing: the window is out of X's reach (Wayland)
};

// What the sequence knows of the messenger while it runs.
struct Run {
    const Profile& profile;
    std::optional<platform::ProcessId> pid;
    const std::filesystem::path& folder;
    const Desktop& desktop;
    Way way = Way::input;
    bool focused = false;  // the window was brought to the front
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

// Input goes to whatever has the keyboard: the window is brought to the front before the first
// input of the run, and only then, in a run that acts through the tree.
bool focus(Run& run) {
    if (run.focused) return true;
    if (!run.desktop.focus_window(run.profile.window_title, run.pid)) {
        log_error("Не удалось активировать окно: %s", {run.profile.window_title});
        return false;
    }
    run.focused = true;
    return true;
}

bool has_image_or_position(const Target& t) {
    return t.image.set || t.position.form != Position::Form::absent || t.position_rel.form != Position::Form::absent;
}

// The target's control in the tree, when it has an accessible value and the tree gives it.
std::optional<platform::AccessibleElement> tree_element(std::size_t index, Run& run) {
    const Target& t = run.profile.targets[index];
    if (!t.accessible.set) return std::nullopt;
    const ElementMatch m =
        find_element(run.desktop, run.pid, run.profile.window_title, t.accessible.query, run.tree_unreachable);
    if (m.found) return m.element;
    log_warning("Элемент %s не найден в дереве доступности: %s", {t.accessible.configured, m.why});
    return std::nullopt;
}

bool click_element(const platform::AccessibleElement& e, Run& run) {
    if (!focus(run)) return false;
    const ScreenPoint centre = element_centre(e);
    must(run.desktop.click(centre.x, centre.y));
    return true;
}

// A target the tree did not give: an image that is set, even when positions are given as well,
// else the positions; nothing where the run has no input.
bool click_otherwise(std::size_t index, Run& run) {
    const Profile& profile = run.profile;
    const Desktop& desktop = run.desktop;
    const Target& t = profile.targets[index];
    const TargetKeys& keys = TARGET_KEYS[index];
    if (t.accessible.set && (!has_image_or_position(t) || run.way == Way::tree_only)) {
        log_error(keys.element_not_found, {t.accessible.configured});
        return false;
    }
    if (!focus(run)) return false;
    if (t.image.set) {
        if (!t.image.text) throw RunError("путь к изображению должен быть текстом: " + t.image.configured);
        // The window is searched first: on a busy screen, far less to look through.
        if (desktop.click_image(desktop, t.image.configured, run.folder, profile.image_confidence, run.rect(), {}) ==
            ImageClick::clicked)
            return true;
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

// The icon or the save button: by its own action where the run acts through the tree, else clicked.
bool press(std::size_t index, Run& run) {
    const auto e = tree_element(index, run);
    if (!e) return click_otherwise(index, run);
    if (run.way == Way::input) return click_element(*e, run);
    const Target& t = run.profile.targets[index];
    std::string error = "у элемента нет действия";
    if (!e->actions.empty() && run.desktop.element_act(e->handle, error)) return true;
    log_warning("Элемент %s не выполняет действие через дерево доступности: %s", {t.accessible.configured, error});
    if (run.way == Way::tree_only) {
        log_error(TARGET_KEYS[index].element_not_found, {t.accessible.configured});
        return false;
    }
    return click_element(*e, run);
}

// Ctrl+A, Delete and a paste from the clipboard, into the field that has the keyboard.
void type_status(const Run& run) {
    const Desktop& desktop = run.desktop;
    must(desktop.key_chord(platform::Key::control, platform::Key::a));
    desktop.sleep(AFTER_KEY_WAIT);
    must(desktop.key_press(platform::Key::del));
    desktop.sleep(AFTER_KEY_WAIT);
    std::string error;
    if (!desktop.set_clipboard(run.profile.status_message, error)) throw RunError("буфер обмена: " + error);
    must(desktop.key_chord(platform::Key::control, platform::Key::v));
    desktop.sleep(AFTER_KEY_WAIT);
}

// The status text into the field: set through the tree where the run acts through it and the
// field takes it, else typed after a click. The waits are those of typing either way: the
// messenger may need them.
bool fill_field(Run& run) {
    const Target& t = run.profile.targets[STATUS_FIELD];
    const auto e = tree_element(STATUS_FIELD, run);
    if (!e) {
        if (!click_otherwise(STATUS_FIELD, run)) return false;
        run.desktop.sleep(AFTER_FIELD_WAIT);
        type_status(run);
        return true;
    }
    run.field = e;
    if (run.way != Way::input) {
        std::string error = "у элемента нет изменяемого текста";
        if (e->editable) {
            run.desktop.sleep(AFTER_FIELD_WAIT);
            if (run.desktop.element_set_text(e->handle, run.profile.status_message, error)) {
                run.desktop.sleep(3 * AFTER_KEY_WAIT);
                return true;
            }
        }
        log_warning("Элемент %s не принимает текст через дерево доступности: %s", {t.accessible.configured, error});
        if (run.way == Way::tree_only) {
            log_error(TARGET_KEYS[STATUS_FIELD].element_not_found, {t.accessible.configured});
            return false;
        }
    }
    if (!click_element(*e, run)) return false;
    run.desktop.sleep(AFTER_FIELD_WAIT);
    type_status(run);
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

bool call(const std::function<bool()>& f) { return f && f(); }

// Where X cannot reach the messenger's window (no X display, or a Wayland program under
// XWayland), only the tree can; without it the run ends as before, saying why. Decides the run's way.
Way choose_way(const Profile& profile, std::optional<platform::ProcessId> pid, Run& run) {
    const Desktop& desktop = run.desktop;
    const bool all_accessible =
        std::all_of(profile.targets.begin(), profile.targets.end(), [](const Target& t) { return t.accessible.set; });
    const std::string no_x = desktop.x_display_problem ? desktop.x_display_problem() : std::string();
    const bool xwayland = no_x.empty() && call(desktop.under_xwayland);
    if (!no_x.empty() || xwayland) {
        // Under XWayland an X client's window is reached as on X11.
        const bool window_in_x = no_x.empty() && run.rect().has_value();
        if (!window_in_x && all_accessible && pid) {
            log_info(
                "Окно мессенджера недоступно через X (сеанс Wayland): действия через дерево доступности, без мыши, "
                "клавиатуры и буфера обмена.");
            return Way::tree_only;
        }
        if (xwayland)
            log_warning(
                "X-сервер работает под Wayland (XWayland): окна программ Wayland недоступны для wmctrl, щелчков "
                "и снимка экрана. Запускайте мессенджер под X11 (например, с ключом --ozone-platform=x11) или "
                "входите в сеанс X11.");
        else if (call(desktop.wayland_session))
            log_warning(
                "Сеанс Wayland без X-сервера: щелчки, клавиши и снимок экрана недоступны. Мессенджером можно "
                "управлять только через дерево доступности: задайте все три цели ключами *_accessible.");
    }
    if (!profile.act_without_input) return Way::input;
    if (std::none_of(profile.targets.begin(), profile.targets.end(),
                     [](const Target& t) { return t.accessible.set; })) {
        log_warning(
            "act_without_input задан, но ни одна цель не задана ключом *_accessible: действия вводом, как обычно.");
        return Way::input;
    }
    log_info("Действия через дерево доступности, без мыши, клавиатуры и буфера обмена (act_without_input).");
    return Way::tree;
}

}  // namespace

bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid,
                const std::filesystem::path& program_folder, const Desktop& desktop) {
    // A confidence that is no number ends the run before anything is clicked.
    if (!profile.image_confidence_error.empty()) throw RunError(profile.image_confidence_error);
    for (const Target& t : profile.targets)
        if (!t.accessible.error.empty()) throw RunError(t.accessible.error);
    Run run{profile, pid, program_folder, desktop, Way::input, false, std::nullopt, {}, std::nullopt};
    run.way = choose_way(profile, pid, run);
    if (run.way == Way::input && !focus(run)) return false;
    // The window settles in front meanwhile; the image search's set-up costs the run nothing.
    const auto settle_start = std::chrono::steady_clock::now();
    std::vector<std::string> images;
    for (const Target& t : profile.targets)
        if (t.image.set && t.image.text) images.push_back(t.image.configured);
    const std::string unavailable =
        images.empty() || run.way == Way::tree_only ? "" : desktop.prepare_images(desktop, images, program_folder);
    // A target that only an image can find cannot be clicked in this run: ending before the first
    // click leaves the messenger's status as it was, where going on would clear it and save nothing.
    if (const auto index = image_only_target(profile); index && !unavailable.empty()) {
        log_warning("Поиск по картинке недоступен: %s", {unavailable});
        log_error(TARGET_KEYS[*index].image_not_found, {profile.targets[*index].image.configured});
        return false;
    }
    if (std::any_of(profile.targets.begin(), profile.targets.end(), [](const Target& t) { return t.accessible.set; }))
        run.tree_unreachable = pid ? desktop.reach_elements(*pid) : "процесс мессенджера не известен";
    // The tree's first answer is its slowest: asked here, the icon's lookup after the wait is not.
    if (const Target& icon = profile.targets[ICON]; icon.accessible.set && run.tree_unreachable.empty())
        find_element_now(desktop, pid, profile.window_title, icon.accessible.query, {});
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - settle_start;
    desktop.sleep(SETTLE_WAIT - spent.count());

    if (!press(ICON, run)) return false;
    desktop.sleep(AFTER_ICON_WAIT);
    if (!fill_field(run)) return false;
    if (!field_took_text(run)) return false;

    if (!press(SAVE_BUTTON, run)) return false;
    log_info("Статус установлен: %s", {profile.status_message});
    return true;
}

}  // namespace sa
