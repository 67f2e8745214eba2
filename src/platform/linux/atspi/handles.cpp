// Handles: a control found keeps its number for the rest of the run.
#include <map>
#include <vector>

#include "platform/linux/atspi/atspi_internal.hpp"

namespace sa_atspi {

std::vector<Ref> handles;

namespace {
std::map<Ref, int> handle_of;
}  // namespace

int handle(const Ref& r) {
    auto [it, added] = handle_of.emplace(r, static_cast<int>(handles.size()));
    if (added) handles.push_back(r);
    return it->second;
}

}  // namespace sa_atspi
