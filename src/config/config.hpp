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

struct LoadedConfig {
    std::optional<SelectedProfile> selected;  // none: no profile applies
    int exit_status = 0;                      // non-zero: the file is missing or not an object
};

// Reads program folder / CONFIG_NAME and picks the profile for this machine's networks.
// Input that no stage handles (bad JSON, a bad `pause`, ...) throws RunError.
LoadedConfig load_config(const std::filesystem::path& program_folder);

// The choice among the members of a parsed configuration object, given the prefix set.
std::optional<SelectedProfile> select_profile(const json& config, const PrefixSet& prefixes);

std::optional<Profile> _build_profile(const json& block, const json& app, std::string_view label);

// `app`[base + "_" + system word] when set, else `app`[base] whatever it is (null when absent).
json _app_get_os(const json& app, const std::string& base);

// Present, and not null, false, zero, an empty text, array or object.
bool is_set(const json& value);

// `pause` as whole seconds: numbers cut toward zero, whole decimal texts, booleans as 1 and 0.
// Anything else, or a value beyond 64 bits, throws RunError.
std::int64_t to_startup_delay(const json& value);

// `image_confidence` as a number: numbers, decimal texts, booleans as 1 and 0; else RunError.
double to_confidence(const json& value);

}  // namespace sa
