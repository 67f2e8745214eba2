// Handles: a control found keeps its number for the rest of the run.
#include <map>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

std::vector<Handle> handles;

namespace {
std::map<Ref, int> handle_of;
}  // namespace

int handle(const Handle& found) {
    auto [it, added] = handle_of.emplace(found.ref, static_cast<int>(handles.size()));
    if (added) handles.push_back(found);
    // A control moved to another window, or its window on the screen, keeps its number.
    handles[static_cast<size_t>(it->second)] = found;
    return it->second;
}

int click_action(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i)
        for (const char* word : {"click", "press", "activate", "Press", "jump", "toggle"})
            if (names[i] == word) return static_cast<int>(i);
    return names.empty() ? -1 : 0;
}

}  // namespace sa_atspi
