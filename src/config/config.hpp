#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/json.hpp"
#include "config/profile.hpp"

namespace sa {

inline constexpr const char* CONFIG_NAME = "config.json";

using PrefixSet = std::set<std::string>;

// config.json read and parsed as the program takes it (a byte-order mark skipped), or what is
// wrong with it.
struct ConfigFile {
    enum class Problem { none, missing, unreadable, not_json, not_object };
    Problem problem = Problem::none;
    json value;            // the object, when there is no problem
    std::string error;     // unreadable: the system's text; not_json: the parser's reason
    std::size_t byte = 0;  // not_json: where the parser stopped, counted from 1
};
ConfigFile read_config_file(const std::filesystem::path& path);

// One block of the file as the choice saw it.
struct BlockReport {
    std::string key;  // as written in the file, or "default"
    bool is_default = false;
    bool matches = false;            // the key is one of the machine's prefixes
    bool considered = false;         // built: it matched (or was asked for) before any other was accepted
    std::optional<Profile> profile;  // when it was accepted
    std::string rejected;            // the ERROR the program logs when it rejects the block
};

struct ProfileChoice {
    std::vector<BlockReport> blocks;  // in file order, the default last
    int chosen = -1;                  // index into `blocks`
    std::string fatal;                // an error that ends the run (a bad `pause`, an `_app` that is no object)
    const BlockReport* chosen_block() const { return chosen < 0 ? nullptr : &blocks[std::size_t(chosen)]; }
};

// The choice among the members of a parsed configuration object, given the prefix set: the
// first matching block in file order that is accepted, else the default. With `only`, that
// block (a key as written, or "default") is the one taken, whatever the prefixes. Logs nothing.
ProfileChoice choose_profile(const json& config, const PrefixSet& prefixes,
                             const std::optional<std::string>& only = std::nullopt);

// The lines the run logs for a choice: each rejected block's ERROR, then the INFO that the
// default is used when it is.
void log_choice(const ProfileChoice& choice);

struct SelectedProfile {
    Profile profile;
    std::string key;  // the selecting key as written in the file, or "default"
};

// The choice, logged; its fatal error is a RunError.
std::optional<SelectedProfile> select_profile(const json& config, const PrefixSet& prefixes);

// What reading the configuration came to. `unusable`: the file is missing or its value is not
// an object, which the run cannot go on from (its ERROR line is logged already).
enum class ConfigOutcome { profile, no_profile, unusable };

struct LoadedConfig {
    ConfigOutcome outcome = ConfigOutcome::no_profile;
    std::optional<SelectedProfile> selected;  // set exactly when the outcome is `profile`
    json document;                            // the parsed file, to choose from again later
};

// Reads program folder / CONFIG_NAME and picks the profile for this machine's networks.
// Input that no stage handles (bad JSON, a bad `pause`, ...) throws RunError.
LoadedConfig load_config(const std::filesystem::path& program_folder);

// A profile, or the ERROR line that rejects the block. A value that no stage handles (a `pause`
// that does not convert, a process name that is not a text) throws RunError.
struct BuiltProfile {
    std::optional<Profile> profile;
    std::string rejected;
};
BuiltProfile _build_profile(const json& block, const json& app, std::string_view label);

// `app`[base + "_" + system word] when set, else `app`[base] whatever it is (null when absent).
json _app_get_os(const json& app, const std::string& base);

}  // namespace sa
