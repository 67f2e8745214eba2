// One block of config.json written as `learn` finds it: its members set, every other block and
// key of the file as it was, in its order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/json.hpp"

namespace sa::setup {

// What is to change: members set in the block (made at the file's end when it is not there) and
// in `_app`; a member already there keeps its place and takes the new value.
struct BlockChange {
    std::string block;                  // a network key as written, or "default"
    json members = json::object();      // in the block
    json app_members = json::object();  // in `_app`; none: `_app` stays as it is
};

// The file as it is before the change: its bytes, kept for config.json.bak, and its value.
struct ConfigBefore {
    bool exists = false;
    std::string bytes;
    json value = json::object();
};

// The file read for a change, or why it is not written (refused before anything is asked of
// the user): a symbolic link in its place (never written through or replaced), anything but a
// regular file, a file that is not a JSON object, or a block of that key that is not an object.
std::optional<ConfigBefore> read_for_change(const std::filesystem::path& path, const std::string& block,
                                            std::string& error);

// The value with the change made.
json changed(const json& before, const BlockChange& change);

// Writes the change: the old file kept as <path>.bak, the new one written beside the path and
// renamed onto it, so that the file is never half written. Read again just before, so that a
// file changed or replaced by a link meanwhile is taken as it is then. On failure: false with
// the reason, and config.json as it was.
bool write_block(const std::filesystem::path& path, const BlockChange& change, std::string& error, bool& backed_up);

}  // namespace sa::setup
