#include "desktop/process_wait.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "common/sleep.hpp"
#include "common/text.hpp"
#include "desktop/window.hpp"
#include "platform/accessibility.hpp"
#include "platform/system.hpp"
#include "platform/text_case.hpp"

namespace sa {

namespace {

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

WantedProcess wanted_process(std::string_view process_name) {
    std::string lower = platform::to_lower(process_name);
    std::string short_name = replace_all(lower, ".exe", "");
    return {std::move(lower), std::move(short_name)};
}

bool process_name_matches(const WantedProcess& wanted, std::string_view name) {
    // Lowering keeps an ASCII name's byte length, so most names are refused without being lowered.
    if (name.size() != wanted.name.size() && name.size() != wanted.short_name.size() && is_ascii(name)) return false;
    const std::string lower = platform::to_lower(name);
    return lower == wanted.name || lower == wanted.short_name;
}

std::vector<platform::ProcessId> find_processes(const WantedProcess& wanted, std::string& error) {
    std::vector<platform::ProcessId> found;
    platform::for_each_process(
        [&](platform::ProcessId pid, std::string_view name) {
            if (process_name_matches(wanted, name) && platform::process_is_own(pid)) found.push_back(pid);
            return false;
        },
        error,
        // A full name begins with the cut one, so only a cut name that begins a wanted form can match.
        [&](std::string_view cut_name) {
            std::string lower = platform::to_lower(cut_name);
            // The cut may split a letter whose lower case differs in its first byte: drop the tail.
            while (!lower.empty() && static_cast<unsigned char>(lower.back()) >= 0x80) lower.pop_back();
            return wanted.name.compare(0, lower.size(), lower) == 0 ||
                   wanted.short_name.compare(0, lower.size(), lower) == 0;
        });
    return found;
}

std::optional<platform::ProcessId> find_process(const WantedProcess& wanted, std::string& error) {
    const auto found = find_processes(wanted, error);
    if (found.empty()) return std::nullopt;
    return found.front();
}

ChosenProcess choose_process(const std::string& process_name, const std::string& title, bool by_tree,
                             platform::ProcessId first, const std::vector<platform::ProcessId>* scanned) {
    std::string error;
    const auto own = scanned ? *scanned : find_processes(wanted_process(process_name), error);
    if (own.size() < 2) return {own.empty() ? first : own.front(), false};
    if (const auto owner = window_owner(title, own)) return {*owner, true};
    if (by_tree)
        for (const platform::ProcessId pid : own)
            if (platform::reach_accessibility(pid).empty()) return {pid, true};
    return {std::find(own.begin(), own.end(), first) != own.end() ? first : own.front(), true};
}

platform::ProcessId wait_for_process(const std::string& process_name, double poll_interval,
                                     std::vector<platform::ProcessId>* all) {
    const WantedProcess wanted = wanted_process(process_name);
    log_info("Ожидание процесса: %s", {process_name});
    bool reported = false;
    bool released = false;
    for (;;) {
        std::string error;
        if (auto found = find_processes(wanted, error); !found.empty()) {
            const platform::ProcessId pid = found.front();
            if (all) *all = std::move(found);
            return pid;
        }
        // A table that cannot be read is read again at the next scan; said once, not every 2 s.
        if (!error.empty() && !reported) {
            log_warning("Не удалось прочитать список процессов: %s", {error});
            reported = true;
        }
        // A wait from boot may last the whole session: what start-up ran is not kept through it.
        if (!released) platform::release_idle_memory();
        released = true;
        sleep_seconds(poll_interval);
    }
}

}  // namespace sa
