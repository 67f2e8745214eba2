#include "desktop/wmctrl/wmctrl.hpp"

#include <charconv>

#include "common/log.hpp"
#include "common/sleep.hpp"
#include "common/waits.hpp"
#include "platform/run_command.hpp"
#include "platform/text_case.hpp"

namespace sa {

namespace {

constexpr double activation_wait = ACTIVATION_WAIT;
constexpr double command_limit = 5.0;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A geometry field: a whole number, '+' allowed.
std::optional<int> whole_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Fields 3 to 6 of a `wmctrl -l -G` line; a field that is not a whole number is the error.
ListedRect rect_of(const std::vector<std::string>& f) {
    int v[4] = {};
    for (std::size_t k = 0; k < 4; ++k) {
        const auto n = whole_number(f[2 + k]);
        if (!n) return {std::nullopt, "поле «" + f[2 + k] + "» в выводе wmctrl — не целое число"};
        v[k] = *n;
    }
    return {WindowRect{v[0], v[1], v[2], v[3]}, {}};
}

// The outcome of one wmctrl call, as the operations tell it apart.
enum class Ran { exited_zero, exited_nonzero, timed_out, missing, error };

struct Call {
    Ran ran;
    std::string out;
    std::string error;
};

Call wmctrl(std::vector<std::string> args) {
    args.insert(args.begin(), "wmctrl");
    auto r = platform::run_command(args, command_limit);
    switch (r.outcome) {
        case platform::CommandOutcome::exited:
            return {r.exit_status == 0 ? Ran::exited_zero : Ran::exited_nonzero, std::move(r.out), {}};
        case platform::CommandOutcome::timed_out: return {Ran::timed_out, {}, {}};
        case platform::CommandOutcome::missing: return {Ran::missing, {}, r.error};
        case platform::CommandOutcome::failed_to_start:
        case platform::CommandOutcome::failed: break;
    }
    return {Ran::error, {}, r.error};
}

}  // namespace

std::vector<std::string_view> _listing_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    text = text.substr(b, e - b);
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    return lines;
}

std::optional<std::string> _window_id_of(std::string_view listing, platform::ProcessId pid) {
    const std::string wanted = std::to_string(pid);
    for (auto line : _listing_lines(listing)) {
        const auto f = _split_fields(line, 4);
        if (f.size() >= 3 && f[2] == wanted) return f[0];
    }
    return std::nullopt;
}

std::optional<std::string> _owned_window_with_title(std::string_view listing, std::string_view title,
                                                    platform::ProcessId pid) {
    const std::string wanted_pid = std::to_string(pid);
    const std::string wanted = platform::to_lower(title);
    for (auto line : _listing_lines(listing)) {
        const auto f = _split_fields(line, 5);
        if (f.size() < 5 || f[2] != wanted_pid) continue;
        if (platform::to_lower(f[4]).find(wanted) != std::string::npos) return f[0];
    }
    return std::nullopt;
}

ListedRect _listed_rect_by_title(std::string_view listing, std::string_view title) {
    const std::string wanted = platform::to_lower(title);
    for (auto line : _listing_lines(listing)) {
        const auto f = _split_fields(line, 8);
        if (f.size() < 8) continue;
        if (platform::to_lower(f[7]).find(wanted) != std::string::npos) return rect_of(f);
    }
    return {};
}

ListedRect _listed_rect_by_id(std::string_view listing, std::string_view id) {
    for (auto line : _listing_lines(listing)) {
        const auto f = _split_fields(line, 8);
        if (f.size() >= 6 && f[0] == id) return rect_of(f);
    }
    return {};
}

std::vector<std::string> _split_fields(std::string_view line, std::size_t max_fields) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    while (i < line.size()) {
        if (fields.size() + 1 == max_fields) {
            fields.emplace_back(line.substr(i));
            break;
        }
        std::size_t end = i;
        while (end < line.size() && !is_blank(line[end])) ++end;
        fields.emplace_back(line.substr(i, end - i));
        i = end;
        while (i < line.size() && is_blank(line[i])) ++i;
    }
    return fields;
}

bool focus_window_linux(const std::string& title) {
    const Call c = wmctrl({"-a", title});
    switch (c.ran) {
        case Ran::exited_zero: sleep_seconds(activation_wait); return true;
        case Ran::exited_nonzero:  // no window has that title: not activated
        case Ran::timed_out: return false;
        case Ran::missing:
            log_warning("wmctrl не установлен. Установите: sudo apt install wmctrl (или аналог)");
            return false;
        case Ran::error: break;
    }
    log_warning("Ошибка активации окна (Linux): %s", {c.error});
    return false;
}

bool _focus_window_linux_by_pid(platform::ProcessId pid) {
    const Call list = wmctrl({"-lp"});
    if (list.ran == Ran::missing || list.ran == Ran::error) {
        log_warning("Активация окна по PID (Linux): %s", {list.error});
        return false;
    }
    if (list.ran != Ran::exited_zero) return false;
    const auto id = _window_id_of(list.out, pid);
    if (!id) return false;
    const Call activate = wmctrl({"-ia", *id});
    if (activate.ran == Ran::missing || activate.ran == Ran::error) {
        log_warning("Активация окна по PID (Linux): %s", {activate.error});
        return false;
    }
    if (activate.ran != Ran::exited_zero) return false;
    sleep_seconds(activation_wait);
    return true;
}

std::optional<WindowRect> get_window_rect_linux(const std::string& title) {
    const Call list = wmctrl({"-l", "-G"});
    if (list.ran == Ran::missing || list.ran == Ran::error) {
        log_warning("Ошибка получения позиции окна (Linux): %s", {list.error});
        return std::nullopt;
    }
    if (list.ran != Ran::exited_zero) return std::nullopt;
    const ListedRect found = _listed_rect_by_title(list.out, title);
    if (!found.error.empty()) log_warning("Ошибка получения позиции окна (Linux): %s", {found.error});
    return found.rect;
}

std::optional<WindowRect> _get_window_rect_linux_by_pid(platform::ProcessId pid) {
    const Call list = wmctrl({"-lp"});
    if (list.ran == Ran::missing || list.ran == Ran::error) {
        log_warning("Получение rect по PID (Linux): %s", {list.error});
        return std::nullopt;
    }
    if (list.ran != Ran::exited_zero) return std::nullopt;
    const auto id = _window_id_of(list.out, pid);
    if (!id) return std::nullopt;
    const Call geometry = wmctrl({"-l", "-G"});
    if (geometry.ran == Ran::missing || geometry.ran == Ran::error) {
        log_warning("Получение rect по PID (Linux): %s", {geometry.error});
        return std::nullopt;
    }
    if (geometry.ran != Ran::exited_zero) return std::nullopt;
    const ListedRect found = _listed_rect_by_id(geometry.out, *id);
    if (!found.error.empty()) log_warning("Получение rect по PID (Linux): %s", {found.error});
    return found.rect;
}

namespace {

// The id of the process's window with the title, when wmctrl lists one.
std::optional<std::string> owned_window(const std::string& title, platform::ProcessId pid) {
    const Call list = wmctrl({"-lp"});
    if (list.ran != Ran::exited_zero) return std::nullopt;
    return _owned_window_with_title(list.out, title, pid);
}

}  // namespace

bool _focus_window_linux_owned(const std::string& title, platform::ProcessId pid) {
    const auto id = owned_window(title, pid);
    if (!id || wmctrl({"-ia", *id}).ran != Ran::exited_zero) return false;
    sleep_seconds(activation_wait);
    return true;
}

std::optional<WindowRect> _get_window_rect_linux_owned(const std::string& title, platform::ProcessId pid) {
    const auto id = owned_window(title, pid);
    if (!id) return std::nullopt;
    const Call geometry = wmctrl({"-l", "-G"});
    if (geometry.ran != Ran::exited_zero) return std::nullopt;
    return _listed_rect_by_id(geometry.out, *id).rect;
}

std::optional<platform::ProcessId> _window_owner_linux(const std::string& title,
                                                       const std::vector<platform::ProcessId>& among) {
    const Call list = wmctrl({"-lp"});
    if (list.ran != Ran::exited_zero) return std::nullopt;
    for (const platform::ProcessId pid : among)
        if (_owned_window_with_title(list.out, title, pid)) return pid;
    return std::nullopt;
}

}  // namespace sa
