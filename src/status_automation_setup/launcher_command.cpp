// `launcher`: the messenger's menu and autostart entries, as the user's own copies that start it
// with its accessibility tree, or not.
#include <iostream>

#include "common/paths.hpp"
#include "status_automation_setup/help.hpp"
#include "status_automation_setup/session.hpp"
#ifndef _WIN32
#include "platform/launcher.hpp"
#endif

namespace sa::setup {

#ifdef _WIN32

// Checks its words just as the other platforms' version does, so a mistyped command still gets the
// help text and other_error here, and a correct one is answered with 0 although nothing is looked
// up or changed.
int launcher(const Args& a, std::ostream& out) {
    if (a.positional.empty() || a.positional.size() > 2 ||
        (a.positional[0] != "on" && a.positional[0] != "off" && a.positional[0] != "status")) {
        std::cerr << launcher_help;
        return other_error;
    }
    out << "Nothing to do on Windows: programs there show their accessibility trees as they are started.\n";
    return 0;
}

#else

namespace {

using platform::LauncherCopy;
using platform::Toolkit;

const char* toolkit_name(Toolkit t) {
    switch (t) {
        case Toolkit::chromium: return "Chromium or Electron";
        case Toolkit::gtk2: return "GTK 2";
        case Toolkit::gtk3: return "GTK 3";
        case Toolkit::gtk4: return "GTK 4";
        case Toolkit::qt: return "Qt";
        default: return "not known";
    }
}

// Words one copy's state for the status report. When the source of this tool's copy is the kept
// file, the copy stands in for an entry the user had before, and the text then names where that
// entry is kept.
std::string state_text(const LauncherCopy& c) {
    switch (c.state) {
        case LauncherCopy::State::none: return "none";
        case LauncherCopy::State::original: return "the user's own entry, not written by this tool";
        case LauncherCopy::State::ours:
            return std::string("this tool's copy") +
                   (c.source == c.kept ? " (the user's own entry is kept as " + shown(path_text(c.kept)) + ")" : "");
        // Reached for the foreign state, which covers two cases that only the link flag tells
        // apart; neither is changed by this tool.
        default: return c.link ? "a symbolic link, left alone" : "this tool's copy edited since, left alone";
    }
}

}  // namespace

// Finds the messenger's desktop entry, reports its toolkit and what that toolkit needs, then
// shows, writes or removes the copies. The report comes first for all three words, so a failed
// "on" or "off" still tells what was found.
int launcher(const Args& a, std::ostream& out) {
    if (a.positional.empty() || a.positional.size() > 2 ||
        (a.positional[0] != "on" && a.positional[0] != "off" && a.positional[0] != "status")) {
        std::cerr << launcher_help;
        return other_error;
    }
    const std::string what = a.positional[0];
    std::optional<std::string> name;
    std::string process;
    if (a.positional.size() == 2) {
        name = a.positional[1];
    } else {
        // The configuration is read only when no name is given, so "launcher on NAME" works
        // without one. A failed load passes its own status on.
        const Step<Loaded> loaded = load(own_folder() / CONFIG_NAME, std::nullopt, out, false);
        if (!loaded.value) return loaded.status;
        process = loaded.value->profile().process_name;
    }
    std::string error;
    const auto found = platform::find_launchers(name, process, error);
    if (!found) {
        out << "No launcher of the messenger is found: " << shown(error) << "\n";
        return other_error;
    }
    const std::vector<std::string> needs = platform::toolkit_needs(found->toolkit.toolkit);
    // Joins the needs for use in sentences: two needs A and B give "A and B", a single one stands
    // alone.
    std::string needs_text;
    for (const std::string& n : needs) needs_text += (needs_text.empty() ? "" : " and ") + n;
    out << "Desktop entry " << shown(found->id) << ": starts " << quote_text(found->program) << "\n"
        << "Toolkit: " << toolkit_name(found->toolkit.toolkit) << " (" << shown(found->toolkit.why) << ")\n";
    // The promise that nothing is written rests on toolkit_needs giving an empty list for an
    // unknown toolkit, since the loop below stops on an empty list and does not look at the
    // toolkit.
    if (found->toolkit.toolkit == Toolkit::unknown)
        out << "What the program needs to show its tree cannot be told, so nothing is written. Start it with what "
               "its toolkit needs: Chromium and Electron --force-renderer-accessibility and ACCESSIBILITY_ENABLED=1, "
               "GTK 2 GTK_MODULES=gail:atk-bridge, Qt on Wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.\n";
    else if (needs.empty())
        out << "A " << toolkit_name(found->toolkit.toolkit)
            << " program shows its tree as it is started: its launchers need nothing.\n";
    else out << "It needs " << needs_text << " to show its tree.\n";
    if (what == "status") {
        out << "The system's entry: " << (found->system ? shown(path_text(*found->system)) : std::string("none"))
            << "\n";
        for (const LauncherCopy& c : found->copies)
            out << "The " << c.what << " " << shown(path_text(c.path)) << ": " << state_text(c) << "\n";
        // The menu entry's copy is counted as the one that is there in any case; a further copy is
        // an autostart entry.
        if (found->copies.size() == 1) out << "No autostart entry of the messenger.\n";
        return 0;
    }
    // Turns false when a copy could not be handled, yet the loop goes on, so one failure does not
    // keep the remaining copies from being written or removed.
    bool every = true;
    for (const LauncherCopy& c : found->copies) {
        const std::string where = shown(path_text(c.path));
        if (what == "on") {
            // The needs are the same for all copies, so the first pass settles it; the flag is
            // still true then and the command ends with 0 for a known toolkit.
            if (needs.empty()) break;
            bool written = false;
            // Success alone does not mean a change: the written flag separates a new file from one
            // that already had what it needs.
            if (!platform::write_launcher(*found, c, written, error)) {
                out << "The " << c.what << " is not written: " << shown(error) << "\n";
                every = false;
            } else {
                out << (written ? "Written: the " + c.what + " " + where + " starts it with " + needs_text
                                : "The " + c.what + " " + where + " has what it needs already")
                    << "\n";
            }
            continue;
        }
        // A copy that is left in place against the wish to remove it counts as a failure, unlike a
        // place where this tool has nothing, so running "off" twice still ends with 0.
        if (c.state == LauncherCopy::State::foreign) {
            out << "Left alone: the " << c.what << " " << where << " is "
                << (c.link ? "a symbolic link" : "this tool's copy edited by hand since it was written")
                << ": remove it yourself if it is not wanted.\n";
            every = false;
        } else if (c.state != LauncherCopy::State::ours) {
            out << "Nothing of this tool's at the " << c.what << " " << where << ".\n";
        } else if (!platform::remove_launcher(c, error)) {
            out << "The " << c.what << " is not removed: " << shown(error) << "\n";
            every = false;
        } else {
            out << (c.source == c.kept ? "Put back: the user's own " + c.what + " " + where
                                       : "Removed: the " + c.what + " " + where)
                << "\n";
        }
    }
    if (what == "on" && every && !needs.empty())
        out << "Start the messenger again from its menu entry (or log in again) for it to take effect.\n";
    // Needs its own test: with nothing attempted no copy has failed, and the flag alone would
    // report success.
    if (what == "on" && found->toolkit.toolkit == Toolkit::unknown) return other_error;
    return every ? 0 : other_error;
}

#endif

}  // namespace sa::setup
