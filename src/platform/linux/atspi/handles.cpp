// Handles: a control found keeps its number for the rest of the run.
#include <map>
#include <vector>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

std::vector<Handle> handles;

namespace {
std::map<Ref, int> handle_of;
}  // namespace

int handle(const Ref& r, const Ref& window, int dx, int dy) {
    auto [it, added] = handle_of.emplace(r, static_cast<int>(handles.size()));
    if (added) handles.push_back({r, window, dx, dy});
    // A control moved to another window, or its window on the screen, keeps its number.
    handles[static_cast<size_t>(it->second)] = {r, window, dx, dy};
    return it->second;
}

}  // namespace sa_atspi
