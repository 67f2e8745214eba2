// `tree`: the messenger's accessibility tree, with the value a target would use for each control.
#include <algorithm>

#include "common/paths.hpp"
#include "config/values.hpp"
#include "desktop/process_wait.hpp"
#include "platform/accessibility.hpp"
#include "status_automation_setup/inspect.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

int tree(const Args& a, const Desktop& desktop, std::ostream& out) {
    std::string process;
    std::string title;
    std::string message;  // the status a run sets: a name that shows it changes with it
    if (a.options.count("--process")) process = a.options.at("--process");
    if (a.options.count("--window")) title = a.options.at("--window");
    if (process.empty()) {
        const Step<Loaded> loaded = load(own_folder() / CONFIG_NAME, std::nullopt, out, false);
        if (!loaded.value) return loaded.status;
        process = loaded.value->profile().process_name;
        message = loaded.value->profile().status_message;
        if (title.empty()) title = loaded.value->profile().window_title;
    }
    std::string error;
    const auto pid = find_process(wanted_process(process), error);
    if (!pid) {
        out << "The process " << quote_text(process) << " is not running"
            << (error.empty() ? "" : " (the process table: " + shown(error) + ")") << ".\n";
        return other_error;
    }
    out << "Process " << quote_text(process) << ": PID " << *pid << "\n";
    const std::string unreachable = desktop.reach_elements(*pid);
    // Asked even when the tree cannot be reached: the answer says what helps, for the toolkit.
    const platform::AccessibleElements tree = platform::accessible_tree(*pid, title);
    if (!unreachable.empty() || !tree.reached) {
        // The reason is the program's own, in its words: on a line of its own.
        out << "The accessibility tree cannot be reached. The reason, as the program gives it:\n  "
            << shown(unreachable.empty() ? tree.error : unreachable) << "\n";
        if (!tree.hint.empty()) out << shown(tree.hint) << "\n";
        return other_error;
    }
    out << "Windows whose title holds " << quote_text(title) << " first; for each control a target can use, the "
        << "value for icon_accessible, status_accessible or save_button_accessible after \"->\":\n";
    const std::vector<std::size_t> shared = shared_names(tree.elements);
    const std::set<std::string> texts = field_texts(desktop, tree.elements);
    for (std::size_t i = 0; i < tree.elements.size(); ++i) {
        const platform::AccessibleElement& e = tree.elements[i];
        out << std::string(2 + 2 * static_cast<std::size_t>(std::max(e.depth, 0)), ' ') << element_line(e);
        // A target by this name alone takes the first of them.
        if (shared[i] > 0)
            out << ", name shared with " << shared[i] << " other "
                << (e.role.empty() ? quote_text(e.toolkit_role) : e.role)
                << (shared[i] == 1 ? " element" : " elements");
        // A name that is the user's data finds the control only until the data changes.
        const std::string user_data = user_data_reason(e, texts, message);
        if (user_data.empty()) {
            if (const auto value = suggested_value(tree.elements, i)) out << "  -> " << *value;
        } else if (const auto value = value_without_name(tree.elements, i)) {
            out << "  -> " << *value << "  (this name looks like user data: " << user_data
                << "; given by its role and index instead)";
        }
        out << "\n";
    }
    // What the listing left out is said, so that a missing control is not taken for one the
    // messenger lacks.
    for (const std::string& sentence : tree.cut) out << "branch cut: " << shown(sentence) << "\n";
    if (tree.unresponsive)
        out << "The messenger stopped answering the tree's calls: what it did not answer is left out.\n";
    if (!tree.hint.empty()) out << "\n" << shown(tree.hint) << "\n";
    return all_resolved;
}

}  // namespace sa::setup
