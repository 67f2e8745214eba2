// What the tool reads off the configuration and the desktop, without clicking or typing anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "config/config.hpp"
#include "platform/capture.hpp"
#include "platform/processes.hpp"

namespace sa::setup {

// The run's log lines (without their time stamps), caught in a file of the tool's own, so that
// what the program would log can be shown and the program's own log is never touched.
class LogTap {
public:
    LogTap();
    ~LogTap();
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;
    // The lines logged since the last call.
    std::vector<std::string> take();

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::size_t read_ = 0;
};

// The configuration file, parsed as the program parses it; none with the reason.
std::optional<json> read_config(const std::filesystem::path& path, std::string& error);

// One block of the file as the program would take it.
struct BlockReport {
    std::string key;
    bool is_default = false;
    bool matches = false;           // the key is one of the machine's prefixes
    bool considered = false;        // built: it matches, it is the asked-for one, or it is the default in turn
    std::optional<Profile> profile;  // when it was accepted
    std::vector<std::string> reasons;  // what the program logs when it rejects the block
};

struct Selection {
    std::vector<BlockReport> blocks;  // in file order, the default last
    int chosen = -1;                  // index into `blocks`
    std::string fatal;                // set when the program would end with an error instead
};

// Walks the blocks as the program does (file order, then "default"); with `only`, that key's
// block (or "default") is the one taken, whatever the machine's networks.
Selection select(const json& config, const std::set<std::string>& prefixes, const std::optional<std::string>& only,
                 LogTap& log);

// The machine's prefixes, as the program computes them; `error` when the listing stopped early.
std::set<std::string> machine_prefixes(std::string& error);

// Where the window is, and which of the program's routes finds it.
struct WindowFound {
    std::optional<WindowRect> rect;
    std::string route;  // "title", "process id" or empty
};
WindowFound find_window(const std::string& title, std::optional<platform::ProcessId> pid);

// One of the three targets as the run would resolve it.
struct TargetReport {
    std::string name;  // "icon", "field", "save"
    std::string how;   // "image images/icon.png", "position [10, 20]", ...
    bool resolved = false;
    std::optional<ScreenPoint> point;  // where the click would land
    // Image targets: the best match, its score and the searches' time.
    bool image = false;
    std::optional<WindowRect> box;
    double score = 0;
    double confidence = 0;
    double search_ms = 0;
    std::string problem;  // why it does not resolve
};

// The screen captured once, and the image module loaded when an image target needs it.
struct Desktop {
    std::optional<platform::ScreenImage> screen;
    std::string screen_error;
};

TargetReport resolve_target(int index, const Profile& profile, const std::optional<WindowRect>& rect,
                            const std::filesystem::path& folder, Desktop& desktop);

// Looks for the template file on `screen` as the program's primary locator does; `box` set when
// found at the confidence, and the best place and score in any case.
struct ImageMatch {
    bool found = false;
    std::optional<WindowRect> box;
    double score = 0;
    double ms = 0;
    std::string error;
};
ImageMatch match_image(const std::filesystem::path& file, double confidence, const platform::ScreenImage& screen);


}  // namespace sa::setup
