#include "platform/accessibility.hpp"

namespace sa::platform {

namespace {
const char* const NOT_BUILT = "дерево доступности в этой сборке не поддерживается";
}

std::string reach_accessibility(ProcessId) { return NOT_BUILT; }

AccessibleElements accessible_elements(ProcessId, const std::string&, const std::optional<std::string>&) {
    return {false, NOT_BUILT, {}, {}};
}

AccessibleElements accessible_tree(ProcessId, const std::string&) { return {false, NOT_BUILT, {}, {}}; }

std::optional<std::string> accessible_text(int, std::string& error) {
    error = NOT_BUILT;
    return std::nullopt;
}

}  // namespace sa::platform
