// `autostart`: the program started from this folder at every log-in, or not.
#include <iostream>

#include "common/paths.hpp"
#include "platform/autostart.hpp"
#include "status_automation_setup/help.hpp"
#include "status_automation_setup/session.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

// Returns 0 when the request was met or the state could be told, otherwise other_error. 'on' and
// 'off' read the present entry before changing anything; each of their failures leaves its reason
// in `error` and falls through to one shared message.
int autostart(const Args& a, std::ostream& out) {
    if (a.positional.size() != 1) {
        std::cerr << autostart_help;
        return other_error;
    }
    const std::string& what = a.positional[0];
#ifdef _WIN32
    const fs::path program = own_folder() / "status_automation.exe";
#else
    const fs::path program = own_folder() / "status_automation";
#endif
    std::string error;
    if (what == "on" || what == "off") {
        // Empty when the entry cannot be read: all three branches below are then passed over, and
        // `error` already holds the reason.
        const auto state = platform::read_autostart(error);
        // Only the entry this tool writes for this folder is replaced or removed: an edited one,
        // another copy's or another program's stays as it is.
        if (state && state->present && !(state->ours && state->program == program)) {
            // The refusal is put into `error` as if a call had failed, so the shared message below
            // prints it.
            error =
                "an entry of that name that this tool did not write for this folder is there, and is left "
                "alone: " +
                state->where + (state->link ? " (a symbolic link, which this tool does not write through)" : "");
        } else if (state && what == "on") {
            // With an error_code, exists() reports a failure as false instead of throwing. A
            // missing program only earns a note, and the entry is written all the same.
            std::error_code ec;
            if (!fs::exists(program, ec)) out << "Note: " << shown(path_text(program)) << " is not there (yet).\n";
            if (platform::write_autostart(program, error)) {
                out << "Autostart is on: " << shown(path_text(program)) << " starts at every log-in.\n";
                return 0;
            }
        } else if (state && (!state->present || platform::remove_autostart(error))) {
            // Reached with no entry present as well as after a removal, so a repeated 'off'
            // succeeds.
            out << "Autostart is off.\n";
            return 0;
        }
        // `what` can only be "on" or "off" here, so it is printed as it is, unlike text from
        // outside, which goes through shown().
        out << "Autostart could not be turned " << what << ": " << shown(error) << "\n";
        return other_error;
    }
    if (what != "status") {
        std::cerr << autostart_help;
        return other_error;
    }
    const auto state = platform::read_autostart(error);
    if (!state) {
        out << "Autostart cannot be read: " << shown(error) << "\n";
        return other_error;
    }
    if (!state->present) {
        out << "Autostart is off (" << shown(state->where) << ").\n";
        return 0;
    }
    // The entry's program is optional: one whose command could not be read still gets a status
    // line.
    const std::string starts =
        state->program ? shown(path_text(*state->program)) : std::string("something this tool cannot read");
    // Another's entry is a valid answer to 'status', hence the 0 below, although 'on' and 'off'
    // would fail on it.
    if (!state->ours) {
        out << "An entry this tool did not write is there (" << shown(state->where)
            << (state->link ? ", a symbolic link" : "")
            << "): " << (state->hidden ? "hidden (Hidden=true), it starts nothing" : "it starts " + starts)
            << ". 'on' and 'off' leave it alone.\n";
        return 0;
    }
    // `ours` alone is enough for this line, while 'on' and 'off' also require the entry to name
    // this folder's program. A copied tool can therefore report "on" for an entry that it will not
    // change.
    out << "Autostart is on (" << shown(state->where) << "): starts " << starts << "\n";
    if (state->program->parent_path() != own_folder())
        out << "Warning: that is not this tool's folder (" << shown(path_text(own_folder()))
            << "): the program was moved or copied. 'on' and 'off' from here leave that entry alone: run "
               "'autostart off' from that folder, or remove the entry.\n";
    return 0;
}

}  // namespace sa::setup
