/*
 * Runs wmctrl, parses its listing into windows and tries the owned, title and pid rules in order
 * until one gives a window or a rectangle. A lookup or an activation takes one listing and holds
 * its rules against that, so they all judge the same moment. Activation hands back the window's
 * id, through which the rectangle can be read later without another listing. The parsing functions
 * work on text alone, and nothing is cached between calls.
 */
#include "desktop/wmctrl/wmctrl.hpp"

#include <charconv>
#include <cstdlib>

#include "common/log.hpp"
#include "common/sleep.hpp"
#include "common/waits.hpp"
#include "platform/linux/listed_geometry.hpp"
#include "platform/run_command.hpp"
#include "platform/text_case.hpp"

namespace sa {

namespace {

constexpr double activation_wait = ACTIVATION_WAIT;
constexpr double command_limit = 5.0;

// Written out rather than left to isspace, which depends on the locale and is undefined for
// negative chars, such as the bytes of a UTF-8 title can be.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A geometry field: a whole number, '+' allowed.
std::optional<int> whole_number(std::string_view s) {
    // from_chars takes a leading '-' but not a '+', so the '+' is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Refuses an empty field, a lone "+", trailing text as in "12a", and a number outside int's
    // range.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Fields 4 to 7 of a `wmctrl -l -p -G` line; a field that is not a whole number is the error.
ListedRect rect_of(const std::vector<std::string>& f) {
    // The caller must pass at least 7 fields, as f[3] to f[6] are read unchecked. "0x03a00007 0
    // 4242 10 20 800 600 host Title" gives 10, 20, 800, 600.
    int v[4] = {};
    for (std::size_t k = 0; k < 4; ++k) {
        const auto n = whole_number(f[3 + k]);
        if (!n) return {std::nullopt, "поле «" + f[3 + k] + "» в выводе wmctrl — не целое число"};
        v[k] = *n;
    }
    return {WindowRect{v[0], v[1], v[2], v[3]}, {}};
}

// The outcome of one wmctrl call, as the operations tell it apart.
enum class Ran { exited_zero, exited_nonzero, timed_out, missing, error };

// Starts as an error, so a call that was never made cannot pass for a success.
struct Call {
    Ran ran = Ran::error;
    std::string out;
    std::string error;
};

Call wmctrl(std::vector<std::string> args) {
    args.insert(args.begin(), "wmctrl");
    auto r = platform::run_command(args, command_limit);
    switch (r.outcome) {
        case platform::CommandOutcome::exited:
            // A non-zero exit carries no error text, and like a timeout it is passed over by the
            // warnings below.
            return {r.exit_status == 0 ? Ran::exited_zero : Ran::exited_nonzero, std::move(r.out), {}};
        case platform::CommandOutcome::timed_out: return {Ran::timed_out, {}, {}};
        case platform::CommandOutcome::missing: return {Ran::missing, {}, r.error};
        case platform::CommandOutcome::failed_to_start:
        case platform::CommandOutcome::failed: break;
    }
    return {Ran::error, {}, r.error};
}

}  // namespace

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> _listing_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    // Without the trim, the newline that ends the output would add an empty last line.
    text = text.substr(b, e - b);
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The end of the text closes the last line too. In "a\r\nb" the '\r' at 1 closes "a", the
        // '\n' is skipped, and i = 4 closes "b".
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    return lines;
}

std::vector<ListedWindow> _listed_windows(std::string_view listing) {
    std::vector<ListedWindow> windows;
    for (auto line : _listing_lines(listing)) {
        // The limit of 9 keeps a title with spaces whole in the last field.
        auto f = _split_fields(line, 9);
        // A line with fewer than 7 fields has no complete geometry for rect_of to read.
        if (f.size() < 7) continue;
        // The moves leave f[3] to f[6] intact for rect_of. A window whose geometry does not parse
        // stays in the list, so it can still be activated; only its rectangle is missing.
        windows.push_back({std::move(f[0]), std::move(f[2]), rect_of(f), f.size() == 9 ? std::move(f[8]) : ""});
    }
    return windows;
}

// The result points into `windows`, so it is valid only while that vector lives unchanged.
const ListedWindow* _found_by(const std::vector<ListedWindow>& windows, WindowRule rule, std::string_view title,
                              std::optional<platform::ProcessId> pid) {
    if (rule != WindowRule::title && !pid) return nullptr;
    // Process ids are compared as text, since the listing's field is kept as it was printed.
    const std::string wanted_pid = pid ? std::to_string(*pid) : "";
    const std::string wanted = platform::to_lower(title);
    const auto has_title = [&](const ListedWindow& w) {
        // An empty title is part of every string, so it matches the first window that has a title;
        // untitled windows are ruled out separately.
        return !w.title.empty() && platform::to_lower(w.title).find(wanted) != std::string::npos;
    };
    for (const ListedWindow& w : windows) {
        const bool found = rule == WindowRule::owned   ? w.pid == wanted_pid && has_title(w)
                           : rule == WindowRule::title ? has_title(w)
                                                       : w.pid == wanted_pid;
        if (found) return &w;
    }
    return nullptr;
}

std::vector<std::string> _split_fields(std::string_view line, std::size_t max_fields) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    while (i < line.size()) {
        // With a limit of 3, "a  b c d" gives "a", "b" and "c d": the last field is taken as it
        // stands, inner blanks included.
        if (fields.size() + 1 == max_fields) {
            fields.emplace_back(line.substr(i));
            break;
        }
        std::size_t end = i;
        while (end < line.size() && !is_blank(line[end])) ++end;
        fields.emplace_back(line.substr(i, end - i));
        // Blanks are skipped before the loop tests for the end, so trailing ones add no empty
        // field.
        i = end;
        while (i < line.size() && is_blank(line[i])) ++i;
    }
    return fields;
}

namespace {

// The order is the precedence. Without a process id the other two rules could find nothing.
std::vector<WindowRule> rules_for(std::optional<platform::ProcessId> pid) {
    if (!pid) return {WindowRule::title};
    return {WindowRule::owned, WindowRule::title, WindowRule::pid};
}

// The listing both the choice of the window and its rectangle come from; none when wmctrl did not
// give one (`call` says how).
std::optional<std::vector<ListedWindow>> list_windows(Call& call) {
    // `call` is filled in on success and failure alike, so the caller can word its own warning.
    call = wmctrl({"-l", "-p", "-G"});
    if (call.ran != Ran::exited_zero) return std::nullopt;
    return _listed_windows(call.out);
}

// What each rule has always said when wmctrl could not bring a window up. The owned rule says
// nothing: the title rule after it decides, and reports.
void warn_not_activated(WindowRule rule, const Call& c) {
    // A timeout or a non-zero exit goes unlogged; the caller sees it only in the empty result.
    if (c.ran != Ran::missing && c.ran != Ran::error) return;
    switch (rule) {
        case WindowRule::owned: return;
        case WindowRule::title:
            if (c.ran == Ran::missing)
                log_warning("wmctrl не установлен. Установите: sudo apt install wmctrl (или аналог)");
            else log_warning("Ошибка активации окна (Linux): %s", {c.error});
            return;
        case WindowRule::pid: log_warning("Активация окна по PID (Linux): %s", {c.error}); return;
    }
}

// The same for a rectangle that could not be read: wmctrl's failure, or the window's line.
void warn_no_rect(WindowRule rule, const std::string& error) {
    switch (rule) {
        case WindowRule::owned: return;
        case WindowRule::title: log_warning("Ошибка получения позиции окна (Linux): %s", {error}); return;
        case WindowRule::pid: log_warning("Получение rect по PID (Linux): %s", {error}); return;
    }
}

std::optional<WindowRect> rect_by_rules(const std::string& title, std::optional<platform::ProcessId> pid,
                                        const std::vector<WindowRule>& rules) {
    Call call;
    const auto windows = list_windows(call);
    if (!windows) {
        // Every rule asked for reports the failure in its own words: the full chain logs two
        // warnings, as the owned rule is silent.
        if (call.ran == Ran::missing || call.ran == Ran::error)
            for (const WindowRule rule : rules) warn_no_rect(rule, call.error);
        return std::nullopt;
    }
    for (const WindowRule rule : rules) {
        const ListedWindow* w = _found_by(*windows, rule, title, pid);
        if (!w) continue;
        // An unreadable geometry does not end the search: the rule warns and the next one is
        // tried, unlike in _activate_window_linux.
        if (w->geometry.rect) return w->geometry.rect;
        warn_no_rect(rule, w->geometry.error);
    }
    return std::nullopt;
}

}  // namespace

std::optional<FoundWindow> _activate_window_linux(const std::string& title, std::optional<platform::ProcessId> pid) {
    const std::vector<WindowRule> rules = rules_for(pid);
    Call call;
    const auto windows = list_windows(call);
    if (!windows) {
        for (const WindowRule rule : rules) warn_not_activated(rule, call);
        return std::nullopt;
    }
    for (const WindowRule rule : rules) {
        const ListedWindow* w = _found_by(*windows, rule, title, pid);
        if (!w) continue;
        // With -i wmctrl takes the argument as a window id rather than as a title to search for,
        // so exactly the chosen window is activated.
        const Call activate = wmctrl({"-ia", w->id});
        // A failed activation is final: the later rules are not tried on other windows.
        if (activate.ran != Ran::exited_zero) {
            warn_not_activated(rule, activate);
            return std::nullopt;
        }
        // Gives the window time to come up before the caller acts on it; failures return without
        // this pause.
        sleep_seconds_exactly(activation_wait);
        // The id is copied, because `w` points into the listing, which ends with this function.
        return FoundWindow{w->id, rule};
    }
    return std::nullopt;
}

std::optional<WindowRect> _window_rect_linux(const std::string& title, std::optional<platform::ProcessId> pid) {
    return rect_by_rules(title, pid, rules_for(pid));
}

std::optional<WindowRect> _found_window_rect_linux(const std::string& id) {
    char* end = nullptr;
    // Base 16 accepts the "0x" prefix: "0x03a00007" becomes 60817415.
    const unsigned long window = std::strtoul(id.c_str(), &end, 16);
    // For an empty id strtoul stops at the terminator at once, so the test of `end` alone would
    // let it through as window 0.
    if (id.empty() || *end != '\0') return std::nullopt;
    return platform::x11::listed_geometry(window).rect;
}

std::optional<WindowRect> _get_window_rect_linux_owned(const std::string& title, platform::ProcessId pid) {
    // The owned rule logs nothing, so a failure on this route shows only as an empty result.
    return rect_by_rules(title, pid, {WindowRule::owned});
}

std::optional<WindowRect> get_window_rect_linux(const std::string& title) {
    return rect_by_rules(title, std::nullopt, {WindowRule::title});
}

std::optional<WindowRect> _get_window_rect_linux_by_pid(platform::ProcessId pid) {
    // The pid rule never looks at the title, so an empty one is passed.
    return rect_by_rules({}, pid, {WindowRule::pid});
}

std::optional<platform::ProcessId> _window_owner_linux(const std::string& title,
                                                       const std::vector<platform::ProcessId>& among) {
    Call call;
    const auto windows = list_windows(call);
    if (!windows) return std::nullopt;
    // All ids are checked against the one listing, so wmctrl runs once however many there are.
    for (const platform::ProcessId pid : among)
        if (_found_by(*windows, WindowRule::owned, title, pid)) return pid;
    return std::nullopt;
}

}  // namespace sa
