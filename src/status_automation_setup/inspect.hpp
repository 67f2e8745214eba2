// What the tool reads off the configuration and the desktop, without clicking or typing anything.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/geometry.hpp"
#include "config/config.hpp"
#include "platform/capture.hpp"
#include "platform/processes.hpp"
#include "screen/desktop.hpp"

namespace sa::setup {

// The configuration file, parsed as the program parses it; none with the reason, in English.
std::optional<json> read_config(const std::filesystem::path& path, std::string& error);

// The machine's prefixes, as the program computes them; `error` when the listing stopped early.
std::set<std::string> machine_prefixes(std::string& error);

// Where the window is, and which of the program's routes finds it, by the program's rule.
struct WindowFound {
    std::optional<WindowRect> rect;
    std::string route;  // "title" (the process's own window first), "process id" or empty
};
WindowFound find_window(const std::string& title, std::optional<platform::ProcessId> pid);

// The screen, captured once for all three targets and the picture.
struct Capture {
    std::optional<platform::ScreenImage> screen;
    std::string error;
};
Capture capture_once(const Desktop& desktop);

// One of the three targets as the run would resolve it.
struct TargetReport {
    std::string name;  // "icon", "field", "save"
    std::string how;   // "image images/icon.png", "offset [10,20]", ...
    bool resolved = false;
    std::optional<ScreenPoint> point;  // where the click would land
    // Image targets: the best match, its score and the searches' time.
    bool image = false;
    std::optional<WindowRect> box;
    double score = 0;
    double confidence = 0;
    double search_ms = 0;
    double scale = 1;  // images: the scale the match was found at
    // Accessible targets: the element the tree gives, or why it gives none (then the image or
    // the positions resolve as the run would fall back to them).
    std::optional<platform::AccessibleElement> element;
    std::string element_problem;
    // How many showing elements the accessible value fits, when it gives no index: more than one
    // is worth a word, since a run takes the first.
    std::size_t matches = 0;
    std::string problem;        // why it does not resolve
    bool off_monitors = false;  // the click point lies where no monitor shows
    // What the program would log for this target (its level, its text), in the program's words.
    std::vector<std::pair<std::string, std::string>> log_lines;
};

// What the accessibility tree offers the profile's accessible targets, reached once for all three.
struct Tree {
    std::optional<platform::ProcessId> pid;
    std::string unreachable;  // why it cannot be used, when it cannot
    std::string hint;         // what helps, when the messenger exposes no tree
};
Tree reach_tree(const Desktop& desktop, const Profile& profile, std::optional<platform::ProcessId> pid);

TargetReport resolve_target(std::size_t index, const Profile& profile, const std::optional<WindowRect>& rect,
                            const std::filesystem::path& folder, const Capture& capture, const Desktop& desktop,
                            const Tree& tree);

// One line of the tree's listing: the element, and the value that finds exactly it for a
// target, when a target could use it (a control of a known role that shows and can be clicked).
std::string element_line(const platform::AccessibleElement& e);
// For each element, how many other elements of its role (the toolkit's, when it has none of
// ours) have its very name; 0 for an element without a name.
std::vector<std::size_t> shared_names(const std::vector<platform::AccessibleElement>& elements);
std::optional<std::string> suggested_value(const std::vector<platform::AccessibleElement>& elements, std::size_t at);

// The texts the fields (the elements whose text can be set) among `elements` hold now.
std::set<std::string> field_texts(const Desktop& desktop, const std::vector<platform::AccessibleElement>& elements);
// Why the element's name looks like the user's data rather than the control's own (it is the text
// of a field, or the status a run sets, which such a name changes with), or empty. A value by that
// name stops finding the control once the data changes.
std::string user_data_reason(const platform::AccessibleElement& e, const std::set<std::string>& field_texts,
                             const std::string& status_message);
// The value that finds the element by its role (and id) and index alone, its name left out.
std::optional<std::string> value_without_name(const std::vector<platform::AccessibleElement>& elements, std::size_t at);

// Looks for the template file on `screen` as the program's primary locator does; `box` set when
// found at the confidence, and the best place and score in any case.
struct ImageMatch {
    bool found = false;
    std::optional<WindowRect> box;
    double score = 0;
    double scale = 1;  // of the match on the screen against the template's own size
    double ms = 0;
    std::string error;
};
// Searched as a run searches: across scales, starting from the one the desktop's resolution
// (`screen_dpi`) and the template's give, in the window first when it is known.
ImageMatch match_image(const std::filesystem::path& file, double confidence, const platform::ScreenImage& screen,
                       const std::optional<WindowRect>& window, std::optional<double> screen_dpi);

}  // namespace sa::setup
