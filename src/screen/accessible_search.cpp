#include "screen/accessible_search.hpp"

#include <algorithm>
#include <chrono>

#include "platform/text_case.hpp"

namespace sa {

std::optional<platform::AccessibleElement> _pick_element(const std::vector<platform::AccessibleElement>& elements,
                                                         const platform::ElementQuery& query, std::size_t* matches) {
    std::vector<const platform::AccessibleElement*> as_written;
    std::vector<const platform::AccessibleElement*> any_case;
    const std::string lowered = query.name ? platform::to_lower(*query.name) : std::string();
    for (const auto& e : elements) {
        if (!e.showing || e.extents.width <= 0 || e.extents.height <= 0) continue;
        if (query.role && e.role != *query.role) continue;
        if (query.id && e.id != *query.id) continue;
        if (!query.name || e.name == *query.name) as_written.push_back(&e);
        else if (platform::to_lower(e.name) == lowered) any_case.push_back(&e);
    }
    const auto& chosen = as_written.empty() ? any_case : as_written;
    if (matches != nullptr) *matches = chosen.size();
    if (query.index < 0 || static_cast<std::size_t>(query.index) >= chosen.size()) return std::nullopt;
    return *chosen[static_cast<std::size_t>(query.index)];
}

namespace {
const char* const NOTHING_MATCHES = "в окнах мессенджера нет такого показанного элемента";
}

ElementMatch find_element_now(const Desktop& desktop, std::optional<platform::ProcessId> pid, const std::string& title,
                              const platform::ElementQuery& query, const std::string& unreachable) {
    if (!unreachable.empty()) return {false, {}, unreachable};
    if (!pid) return {false, {}, "процесс мессенджера не известен"};
    const platform::AccessibleElements found = desktop.elements(*pid, title, query.role, query.name);
    if (!found.reached) return {false, {}, found.error, 0, found.unresponsive};
    std::size_t matches = 0;
    if (auto e = _pick_element(found.elements, query, &matches)) return {true, std::move(*e), {}, matches, false};
    return {false, {}, NOTHING_MATCHES};
}

ElementMatch find_element(const Desktop& desktop, std::optional<platform::ProcessId> pid, const std::string& title,
                          const platform::ElementQuery& query, const std::string& unreachable) {
    // Bounded by the time spent, lookups included: in a large tree each lookup costs up to its
    // own limit, and a count of attempts alone would let the search run far past its time.
    const auto start = std::chrono::steady_clock::now();
    double slept = 0;
    for (;;) {
        ElementMatch m = find_element_now(desktop, pid, title, query, unreachable);
        // A tree that cannot be reached, or stops answering, will not answer on the next attempt either.
        if (m.found || m.why != NOTHING_MATCHES) return m;
        const std::chrono::duration<double> real = std::chrono::steady_clock::now() - start;
        if (std::max(real.count(), slept) + ELEMENT_POLL > ELEMENT_TIMEOUT + 1e-9) return m;
        desktop.sleep(ELEMENT_POLL);
        slept += ELEMENT_POLL;
    }
}

ScreenPoint element_centre(const platform::AccessibleElement& element) {
    // Halves rounded down, as an image match's centre pixel.
    const WindowRect& r = element.extents;
    return {static_cast<double>(r.left + r.width / 2), static_cast<double>(r.top + r.height / 2)};
}

}  // namespace sa
