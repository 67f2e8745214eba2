#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/processes.hpp"
#include "screen/desktop.hpp"

namespace sa {

// How often, and for how long, a lookup asks the tree again for a control that is not there yet
// (a status panel still opening): as long as the image search tries.
inline constexpr double ELEMENT_POLL = 0.5;
inline constexpr double ELEMENT_TIMEOUT = 10;

struct ElementMatch {
    bool found = false;
    platform::AccessibleElement element;
    std::string why;            // when not found: the tree's own reason, or that nothing matched
    std::size_t matches = 0;    // how many showing elements the query fits: more than one is worth a word
    bool unresponsive = false;  // the messenger stopped answering: the tree is of no more use in this run
};

// The element the query names among `elements` (in tree order): role and id must agree, the name
// as written, or in any case when nothing has it as written; then the index-th of those. Only
// elements that show and have extents to click count. `matches`, when given, is told how many fit.
std::optional<platform::AccessibleElement> _pick_element(const std::vector<platform::AccessibleElement>& elements,
                                                         const platform::ElementQuery& query,
                                                         std::size_t* matches = nullptr);

// One look at the tree as it is now.
ElementMatch find_element_now(const Desktop& desktop, std::optional<platform::ProcessId> pid, const std::string& title,
                              const platform::ElementQuery& query, const std::string& unreachable);

// Looks the query up in the tree of the messenger's application until it is found or the time
// is up. `unreachable`: why the tree could not be reached when it was readied; then nothing is asked.
ElementMatch find_element(const Desktop& desktop, std::optional<platform::ProcessId> pid, const std::string& title,
                          const platform::ElementQuery& query, const std::string& unreachable);

// The centre of an element's extents, where a click lands.
ScreenPoint element_centre(const platform::AccessibleElement& element);

}  // namespace sa
