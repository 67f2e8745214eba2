// The messenger's launchers (its menu entry and its autostart entry) as the user's own copies
// that start it with what its toolkit needs to show its accessibility tree. Linux only: on
// Windows programs show their trees as they are started, and nothing is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sa::platform {

enum class Toolkit { unknown, chromium, gtk2, gtk3, gtk4, qt };

// The toolkit a program is built with, told from its file; `why` says from what, or why it
// cannot be told.
struct ToolkitGuess {
    Toolkit toolkit = Toolkit::unknown;
    std::string why;
};

// One launcher as the user has it.
struct LauncherCopy {
    std::string what;            // "menu entry" or "autostart entry", for a person
    std::filesystem::path path;  // the user's copy: where the desktop looks first
    // none: no file there; original: the user's own entry (an installer's or the user's), not
    // written by this tool; ours: written by this tool and unchanged since; foreign: written by
    // this tool and edited since, or a symbolic link, left alone.
    enum class State { none, original, ours, foreign } state = State::none;
    bool link = false;
    // What the copy is made from: the system's entry, or the user's own entry (kept beside the
    // copy as `kept` while the copy is there).
    std::optional<std::filesystem::path> source;
    std::filesystem::path kept;
};

struct Launchers {
    std::string id;                               // the desktop-file id, "chromium.desktop"
    std::optional<std::filesystem::path> system;  // the system's entry of that id, when there is one
    std::string program;
    ToolkitGuess toolkit;
    std::vector<LauncherCopy> copies;  // the menu entry first, then any autostart entry
};

// The launchers of the messenger: the desktop-file id NAME (with or without ".desktop"), or the
// entry whose Exec starts the program `process`, looked up in $XDG_DATA_HOME, then
// $XDG_DATA_DIRS (each applications/), and in $XDG_CONFIG_HOME/autostart the entry of the same
// id or program. None, with the reason, when no entry is found or the folders cannot be read.
std::optional<Launchers> find_launchers(const std::optional<std::string>& name, const std::string& process,
                                        std::string& error);

// What a program of that toolkit needs: the variables and the arguments, as a person reads
// them ("ACCESSIBILITY_ENABLED=1", "--force-renderer-accessibility"); empty when it needs none.
std::vector<std::string> toolkit_needs(Toolkit toolkit);

// Writes the copy with what the toolkit needs, beside and renamed, never through a link; the
// user's own entry is kept beside it first, to be put back by `remove_launcher`. `written` is
// false when the entry has everything already. A foreign copy is refused.
bool write_launcher(const Launchers& launchers, const LauncherCopy& copy, bool& written, std::string& error);

// Removes a copy that is ours, putting the user's own entry back where there was one.
bool remove_launcher(const LauncherCopy& copy, std::string& error);

}  // namespace sa::platform
