#include "status/status.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/waits.hpp"
#include "screen/accessible_search.hpp"
#include "platform/text_case.hpp"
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
    std::string refusal;                               // why the last click was not made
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

bool has_position(const Target& t) {
    return t.position.form != Position::Form::absent || t.position_rel.form != Position::Form::absent;
}

std::string pid_text(platform::ProcessId pid) { return std::to_string(pid); }

std::string window_text(const platform::DesktopWindow& w) {
    return "«" + w.title + "»" + (w.pid != 0 ? " (PID " + pid_text(w.pid) + ")" : std::string());
}

bool contains(const WindowRect& r, int x, int y) {
    return x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
}

bool is_messenger(const platform::DesktopWindow& w, const Run& run) {
    return is_messenger_window(w, run.profile.window_title, run.pid);
}

// Why a click at the point would not reach the control, or empty. `gone`: the messenger has
// ended, and nothing of it is left to click. A desktop that cannot be asked ends the run, as
// input that fails does: nothing unchecked is ever clicked.
struct Verdict {
    std::string why;
    bool gone = false;
};

Verdict verify(const Run& run, double x, double y, const platform::AccessibleElement* e) {
    const ClickObstacle o = click_obstacle(run.desktop, run.profile.window_title, run.pid, x, y, e);
    using Kind = ClickObstacle::Kind;
    switch (o.kind) {
        case Kind::none: return {};
        case Kind::gone: return {{}, true};
        case Kind::monitors_unknown:
        case Kind::window_unknown: throw RunError(o.error);
        case Kind::no_monitor: return {"точка не лежит ни на одном мониторе"};
        case Kind::outside_window: return {"элемент вне своего окна «" + e->window_name + "» (прокручен или скрыт)"};
        case Kind::background: return {"там нет окна, только фон рабочего стола"};
        case Kind::other_program: return {"сверху окно " + window_text(o.window) + ", не мессенджера"};
        case Kind::other_window:
            return {"сверху другое окно мессенджера: «" + o.window.title + "», а не «" + e->window_name + "»"};
        case Kind::other_element: return {"в этой точке другой элемент: " + o.other};
    }
    return {};
}

void log_gone(const Run& run) {
    log_error("Мессенджер завершился (PID %s): действия прекращены.", {run.pid ? pid_text(*run.pid) : "?"});
}

enum class Clicked { yes, refused, gone };

// The click goes only where the checks let it; else the WARNING names what is in the way.
Clicked click_checked(Run& run, ScreenPoint p, const std::string& form, const platform::AccessibleElement* e) {
    const Verdict v = verify(run, p.x, p.y, e);
    if (v.gone) return Clicked::gone;
    if (!v.why.empty()) {
        log_warning("Щелчок в точке (%s, %s) для %s не сделан: %s",
                    {std::to_string(std::lround(p.x)), std::to_string(std::lround(p.y)), form, v.why});
        run.refusal = v.why;
        return Clicked::refused;
    }
    must(run.desktop.click(p.x, p.y));
    return Clicked::yes;
}

// The target's control in the tree, when it has an accessible value and the tree gives it.
std::optional<platform::AccessibleElement> tree_element(std::size_t index, Run& run) {
    const Target& t = run.profile.targets[index];
    if (!t.accessible.set) return std::nullopt;
    const ElementMatch m =
        find_element(run.desktop, run.pid, run.profile.window_title, t.accessible.query, run.tree_unreachable);
    if (m.found) {
        if (m.matches > 1 && !t.accessible.query.index_set)
            log_warning(
                "Элементу %s подходят %s показанных элементов: взят первый в порядке дерева (задайте index, чтобы "
                "выбрать другой).",
                {t.accessible.configured, std::to_string(m.matches)});
        return m.element;
    }
    // A messenger that stopped answering is not asked again in this run: each target goes on to its next form.
    if (m.unresponsive) run.tree_unreachable = m.why;
    log_warning("Элемент %s не найден в дереве доступности: %s", {t.accessible.configured, m.why});
    return std::nullopt;
}

bool click_otherwise(std::size_t index, Run& run, bool element_refused);

bool click_element(std::size_t index, const platform::AccessibleElement& e, Run& run) {
    if (!focus(run)) return false;
    switch (click_checked(run, element_centre(e), run.profile.targets[index].accessible.configured, &e)) {
        case Clicked::yes: return true;
        case Clicked::gone: log_gone(run); return false;
        case Clicked::refused: break;
    }
    return click_otherwise(index, run, true);
}

// A target the tree did not give, or whose control could not be clicked: an image that is set,
// even when positions are given as well, else the positions; nothing where the run has no input.
bool click_otherwise(std::size_t index, Run& run, bool element_refused) {
    const Profile& profile = run.profile;
    const Desktop& desktop = run.desktop;
    const Target& t = profile.targets[index];
    const TargetKeys& keys = TARGET_KEYS[index];
    if (t.accessible.set && (!has_image_or_position(t) || run.way == Way::tree_only)) {
        if (element_refused) log_error(keys.not_clicked, {run.refusal});
        else log_error(keys.element_not_found, {t.accessible.configured});
        return false;
    }
    if (!focus(run)) return false;
    if (t.image.set) {
        if (!t.image.text) throw RunError("путь к изображению должен быть текстом: " + t.image.configured);
        bool gone = false;
        const ClickCheck check = [&](double x, double y) {
            const Verdict v = verify(run, x, y, nullptr);
            if (v.gone) {
                gone = true;
                return std::string("мессенджер завершился");
            }
            if (!v.why.empty()) {
                log_warning(
                    "Щелчок в точке (%s, %s) для %s не сделан: %s",
                    {std::to_string(std::lround(x)), std::to_string(std::lround(y)), t.image.configured, v.why});
                run.refusal = v.why;
            }
            return v.why;
        };
        // The window is searched first: on a busy screen, far less to look through.
        switch (
            desktop.click_image(desktop, t.image.configured, run.folder, profile.image_confidence, run.rect(), check)) {
            case ImageClick::clicked: return true;
            case ImageClick::not_found: log_error(keys.image_not_found, {t.image.configured}); return false;
            case ImageClick::refused: break;
        }
        if (gone) {
            log_gone(run);
            return false;
        }
        if (!has_position(t)) {
            log_error(keys.not_clicked, {run.refusal});
            return false;
        }
    }
    const std::optional<WindowRect>& rect = run.rect();
    const auto point = _resolve_click_position(rect, t.position, t.position_rel);
    if (!point) {
        log_error(keys.no_position);
        return false;
    }
    if (index == ICON && !rect) log_warning("Позиция окна не получена; координаты считаются абсолютными.");
    const bool relative = rect && t.position_rel.form == Position::Form::pair;
    switch (click_checked(run, *point, relative ? keys.position_rel : keys.position, nullptr)) {
        case Clicked::yes: return true;
        case Clicked::gone: log_gone(run); return false;
        case Clicked::refused: break;
    }
    log_error(keys.not_clicked, {run.refusal});
    return false;
}

// The icon or the save button: by its own action where the run acts through the tree, else clicked.
bool press(std::size_t index, Run& run) {
    const auto e = tree_element(index, run);
    if (!e) return click_otherwise(index, run, false);
    if (run.way == Way::input) return click_element(index, *e, run);
    const Target& t = run.profile.targets[index];
    std::string error = "у элемента нет действия";
    if (!e->actions.empty() && run.desktop.element_act(e->handle, error)) return true;
    log_warning("Элемент %s не выполняет действие через дерево доступности: %s", {t.accessible.configured, error});
    if (run.way == Way::tree_only) {
        log_error(TARGET_KEYS[index].element_not_found, {t.accessible.configured});
        return false;
    }
    return click_element(index, *e, run);
}

// Keys go to whatever has the keyboard: only the messenger's window may have it, and a field of
// the tree must hold the focus itself. Else nothing is typed.
bool keys_reach_field(const Run& run) {
    const Desktop& d = run.desktop;
    std::string why;
    if (d.keyboard_focus) {
        const platform::KeyboardFocus k = d.keyboard_focus();
        if (!k.ok) throw RunError(k.error);
        if (!k.window.any) why = "фокус ввода ни у какого окна";
        else if (!is_messenger(k.window, run))
            why = "фокус ввода у окна " + window_text(k.window) + ", не у мессенджера";
        else if (!k.agrees) why = k.why;
    }
    if (why.empty() && run.field && d.element_focused) {
        std::string error;
        const auto focused = d.element_focused(run.field->handle, error);
        if (!focused) why = "состояние фокуса поля не прочитано: " + error;
        else if (!*focused) why = "поле статуса не в фокусе";
    }
    if (why.empty()) return true;
    log_error("Клавиши не отправлены: %s", {why});
    return false;
}

// Ctrl+A, Delete and a paste from the clipboard, into the field that has the keyboard; each
// only while the field still has it.
bool type_status(const Run& run) {
    const Desktop& desktop = run.desktop;
    if (!keys_reach_field(run)) return false;
    must(desktop.key_chord(platform::Key::control, platform::Key::a));
    desktop.sleep(AFTER_KEY_WAIT);
    if (!keys_reach_field(run)) return false;
    must(desktop.key_press(platform::Key::del));
    desktop.sleep(AFTER_KEY_WAIT);
    // Asked before the clipboard is touched: a paste that will not be made leaves the user's clipboard alone.
    if (!keys_reach_field(run)) return false;
    std::string error;
    if (!desktop.set_clipboard(run.profile.status_message, error)) throw RunError("буфер обмена: " + error);
    must(desktop.key_chord(platform::Key::control, platform::Key::v));
    desktop.sleep(AFTER_KEY_WAIT);
    return true;
}

// The status text into the field: set through the tree where the run acts through it and the
// field takes it, else typed after a click. The waits are those of typing either way: the
// messenger may need them.
bool fill_field(Run& run) {
    const Target& t = run.profile.targets[STATUS_FIELD];
    const auto e = tree_element(STATUS_FIELD, run);
    if (!e) {
        if (!click_otherwise(STATUS_FIELD, run, false)) return false;
        run.desktop.sleep(AFTER_FIELD_WAIT);
        return type_status(run);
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
    if (!click_element(STATUS_FIELD, *e, run)) return false;
    run.desktop.sleep(AFTER_FIELD_WAIT);
    return type_status(run);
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

std::string composed(const Run& run, const std::string& text) {
    if (!run.desktop.normalize) return text;
    std::string error;
    const auto nfc = run.desktop.normalize(text, error);
    return nfc ? *nfc : text;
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
    // The same text in another Unicode form (a field that keeps it composed) was taken.
    if (composed(run, *text) == composed(run, run.profile.status_message)) return true;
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

bool is_messenger_window(const platform::DesktopWindow& w, const std::string& window_title,
                         std::optional<platform::ProcessId> pid) {
    if (pid && (w.pid == *pid || w.owner_pid == *pid)) return true;
    if (pid && (w.pid != 0 || w.owner_pid != 0)) return false;
    return platform::to_lower(w.title).find(platform::to_lower(window_title)) != std::string::npos;
}

ClickObstacle click_obstacle(const Desktop& d, const std::string& window_title, std::optional<platform::ProcessId> pid,
                             double x, double y, const platform::AccessibleElement* e) {
    using Kind = ClickObstacle::Kind;
    ClickObstacle o;
    const auto found = [&](Kind kind) {
        o.kind = kind;
        return o;
    };
    if (pid && d.process_alive && !d.process_alive(*pid)) return found(Kind::gone);
    const int px = static_cast<int>(std::lround(x)), py = static_cast<int>(std::lround(y));
    if (d.monitors) {
        const platform::Monitors m = d.monitors();
        o.error = m.error;
        if (!m.ok) return found(Kind::monitors_unknown);
        if (std::none_of(m.monitors.begin(), m.monitors.end(),
                         [&](const WindowRect& r) { return contains(r, px, py); }))
            return found(Kind::no_monitor);
    }
    if (e && e->window.width > 0 && !contains(e->window, px, py)) return found(Kind::outside_window);
    if (d.window_at) {
        const platform::WindowAtPoint at = d.window_at(px, py);
        o.error = at.error;
        o.window = at.window;
        if (!at.ok) return found(Kind::window_unknown);
        if (!at.window.any) return found(Kind::background);
        if (!is_messenger_window(at.window, window_title, pid)) return found(Kind::other_program);
        // Another window of the messenger over the control's own (the main one over its editor).
        if (e && !e->window_name.empty() && at.window.title != e->window_name) return found(Kind::other_window);
    }
    if (e && d.element_at) {
        const platform::ElementAtPoint hit = d.element_at(e->handle, px, py);
        o.other = hit.other;
        if (hit.hit == platform::ElementAtPoint::Hit::other) return found(Kind::other_element);
    }
    return found(Kind::none);
}

bool set_status(const Profile& profile, std::optional<platform::ProcessId> pid,
                const std::filesystem::path& program_folder, const Desktop& desktop) {
    // A confidence that is no number ends the run before anything is clicked.
    if (!profile.image_confidence_error.empty()) throw RunError(profile.image_confidence_error);
    for (const Target& t : profile.targets)
        if (!t.accessible.error.empty()) throw RunError(t.accessible.error);
    Run run{profile, pid, program_folder, desktop, Way::input, false, std::nullopt, {}, std::nullopt, {}};
    // Without an activation to follow, the checks that choose the way count in the settling wait.
    auto settle_start = std::chrono::steady_clock::now();
    run.way = choose_way(profile, pid, run);
    if (run.way == Way::input) {
        if (!focus(run)) return false;
        settle_start = std::chrono::steady_clock::now();
    }
    // The window settles in front meanwhile; the image search's set-up costs the run nothing.
    // The paste's helper process starts now rather than at the paste.
    if (run.way == Way::input && desktop.prepare_clipboard) desktop.prepare_clipboard();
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
