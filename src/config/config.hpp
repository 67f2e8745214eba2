#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/profile.hpp"

namespace sa {

inline constexpr const char* CONFIG_NAME = "config.json";

using PrefixSet = std::set<std::string>;

struct SelectedProfile {
    Profile profile;
    std::string key;  // the selecting key as written in the file, or "default"
};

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

// The choice among the members of a parsed configuration object, given the prefix set.
std::optional<SelectedProfile> select_profile(const json& config, const PrefixSet& prefixes);

// The choice made again with the machine's prefixes as they are now, without a log line: none
// when nothing (or only a rejected block) would be chosen, or the file cannot be taken.
std::optional<SelectedProfile> select_profile_again(const json& config);

std::optional<Profile> _build_profile(const json& block, const json& app, std::string_view label);

// `app`[base + "_" + system word] when set, else `app`[base] whatever it is (null when absent).
json _app_get_os(const json& app, const std::string& base);

}  // namespace sa
