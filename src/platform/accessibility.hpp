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
    bool index_set = false;           // the configuration chose it: several matches are then no surprise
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
    bool focused = false;   // holds the keyboard focus (FOCUSED) as it was read
    // The extents of the application's window (depth 0) it is in; empty when the toolkit gives none.
    WindowRect window;
    std::string window_name;  // that window's title
    int depth = 0;          // 0 for a window of the application
    int handle = -1;        // for accessible_text; valid for the rest of the run
};

struct AccessibleElements {
    bool reached = false;  // false: the tree or the messenger's part of it cannot be reached, `error` says why
    std::string error;
    // When the messenger exposes no tree (or only its frame, or empty web pages): what helps, for its toolkit.
    std::string hint;
    std::vector<AccessibleElement> elements;
    // The application stopped answering (a call went past its limit): no later call of this run
    // asks it again, each says so at once.
    bool unresponsive = false;
    // Where and why the listing left a branch out (its depth, the lookup's time, its size), one
    // sentence each; empty when nothing was left out.
    std::vector<std::string> cut;
};

// Loads the accessibility code and reaches the application of process `pid`, so that the
// lookups that follow wait for neither. Empty, or why the tree cannot be used in this run.
std::string reach_accessibility(ProcessId pid);

// A lookup (accessible_elements) asks the tree for at most LOOKUP_LIMIT seconds in all, however
// many calls it makes, and the listing (accessible_tree) for at most TREE_LIMIT; what either
// could not ask by then is left out, and said in `cut`. An application that
// leaves one call unanswered for APP_ANSWER_LIMIT is taken as stopped for the rest of the run.
inline constexpr double LOOKUP_LIMIT = 1.0;
inline constexpr double TREE_LIMIT = 5.0;
inline constexpr double APP_ANSWER_LIMIT = 0.8;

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

// Whether the element at a screen point is the element `handle` or one of its children, as the
// toolkit answers from the element's window down (AT-SPI's Component.GetAccessibleAtPoint,
// AccessibleObjectFromPoint). `unknown`: the toolkit does not answer there, `error` says why.
struct ElementAtPoint {
    enum class Hit { control, other, unknown } hit = Hit::unknown;
    std::string other;  // what is there instead: its role and name, for the log
    std::string error;
};
ElementAtPoint accessible_at_point(int handle, int x, int y);

// The element's FOCUSED state now. None, with the call and its reason in `error`, when it cannot
// be read.
std::optional<bool> accessible_focused(int handle, std::string& error);

// The text in Unicode's composed form (NFC), so that a field that keeps its text composed and a
// message typed decomposed compare equal. None, with the reason, when it cannot be normalised.
std::optional<std::string> normalize_nfc(const std::string& text, std::string& error);

}  // namespace sa::platform
