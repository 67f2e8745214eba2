// The messenger's accessibility tree: the description of its controls that the toolkit gives
// screen readers (AT-SPI on Linux, Active Accessibility on Windows). A control found there
// survives a new theme, window size, display scale or language. The code that talks to the tree
// is loaded on first use, after the wait for the messenger, so the waiting program maps none of it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.hpp"
#include "platform/processes.hpp"

namespace sa::platform {

// The roles a target can name, the same words on both systems.
inline constexpr std::array<std::string_view, 9> ACCESSIBLE_ROLES = {
    "button", "text", "label", "image", "link", "menu item", "tab", "check box", "list item"};

// What a target gives of its control; at least one of name, role and id is set.
struct ElementQuery {
    std::optional<std::string> name;  // the whole name: as written first, then in any case
    std::optional<std::string> role;  // one of ACCESSIBLE_ROLES
    std::optional<std::string> id;    // the toolkit's accessible id, compared exactly
    int index = 0;                    // which of several matches, in tree order
};

struct AccessibleElement {
    std::string role;          // one of ACCESSIBLE_ROLES, or empty when it is none of them
    std::string toolkit_role;  // the toolkit's own word for it
    std::string name;
    std::string id;
    WindowRect extents;  // on the screen; empty when the toolkit gives none
    std::vector<std::string> actions;
    bool showing = false;
    bool has_text = false;  // offers its text to be read back
    bool editable = false;  // its text can be set through the tree, without keys or the clipboard
    int depth = 0;          // 0 for a window of the application
    int handle = -1;        // for accessible_text; valid for the rest of the run
};

struct AccessibleElements {
    bool reached = false;  // false: the tree or the messenger's part of it cannot be reached, `error` says why
    std::string error;
    // When the messenger exposes no tree (or only its frame, or empty web pages): what helps, for its toolkit.
    std::string hint;
    std::vector<AccessibleElement> elements;
};

// Loads the accessibility code and reaches the application of process `pid`, so that the
// lookups that follow wait for neither. Empty, or why the tree cannot be used in this run.
std::string reach_accessibility(ProcessId pid);

// The showing elements of the application of process `pid` in tree order, its windows whose title
// holds `window_title` (in any case) first, then its other windows. With a role, the list may hold
// only the elements of that role; with a name, only those with that name in any case. Either
// narrows what the toolkit is asked about each element: in a large window, most of the time.
AccessibleElements accessible_elements(ProcessId pid, const std::string& window_title,
                                       const std::optional<std::string>& role,
                                       const std::optional<std::string>& name = std::nullopt);

// Every element of those windows, showing or not, each with its depth: the setup tool's listing.
AccessibleElements accessible_tree(ProcessId pid, const std::string& window_title);

// The text an element found by one of the calls above holds now. None, with the call and its
// reason in `error`, when it offers none or cannot be read.
std::optional<std::string> accessible_text(int handle, std::string& error);

// Acting through the tree, with neither the pointer, the keyboard nor the clipboard: the
// element's default action (a button's press), and its whole text replaced. False, with the
// call and its reason in `error`, when the element has no such interface or refuses.
bool accessible_act(int handle, std::string& error);
bool accessible_set_text(int handle, const std::string& text, std::string& error);

}  // namespace sa::platform
