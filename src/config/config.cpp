#include "config/config.hpp"

#include <array>
#include <system_error>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "config/json_reader.hpp"
#include "config/prefixes.hpp"
#include "config/values.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace sa {

namespace {

const json& member(const json& object, const std::string& key) {
    static const json absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

constexpr std::array<std::array<const char*, 3>, 3> target_keys = {{
    {"icon_image", "icon_position", "icon_position_rel"},
    {"status_image", "status_position", "status_position_rel"},
    {"save_button_image", "save_button_position", "save_button_position_rel"},
}};

std::array<json*, 3> target_fields(Profile& p, std::size_t target) {
    switch (target) {
        case 0: return {&p.icon_image, &p.icon_position, &p.icon_position_rel};
        case 1: return {&p.status_image, &p.status_position, &p.status_position_rel};
        default: return {&p.save_button_image, &p.save_button_position, &p.save_button_position_rel};
    }
}

std::string required_text(const json& value, const char* key) {
    if (!value.is_string()) throw RunError(std::string(key) + " должен быть строкой, а не " + quote(value));
    return value.get<std::string>();
}

}  // namespace

json _app_get_os(const json& app, const std::string& base) {
    const json& specific = member(app, base + "_" + std::string(platform::system_word()));
    if (is_set(specific)) return specific;
    return member(app, base);
}

std::optional<Profile> _build_profile(const json& block, const json& app, std::string_view label) {
    Profile profile;
    const json process_name = _app_get_os(app, "proc_name");
    const json window_title = _app_get_os(app, "window_title");
    for (std::size_t target = 0; target < target_keys.size(); ++target) {
        const auto fields = target_fields(profile, target);
        for (std::size_t k = 0; k < 3; ++k) {
            const json& own = member(block, target_keys[target][k]);
            *fields[k] = is_set(own) ? own : member(app, target_keys[target][k]);
        }
    }
    const json& own_confidence = member(block, "image_confidence");
    const json& app_confidence = member(app, "image_confidence");
    if (is_set(own_confidence)) profile.image_confidence = own_confidence;
    else if (is_set(app_confidence)) profile.image_confidence = app_confidence;
    const json& message = member(block, "message");
    const auto pause = block.find("pause");
    profile.startup_delay = pause == block.end() ? 60 : to_startup_delay(*pause);

    if (!is_set(process_name)) {
        log_error("В _app укажите proc_name_windows и/или proc_name_linux для текущей ОС");
        return std::nullopt;
    }
    if (!is_set(window_title)) {
        log_error("В _app укажите window_title_windows и/или window_title_linux для текущей ОС");
        return std::nullopt;
    }
    for (std::size_t target = 0; target < target_keys.size(); ++target) {
        const auto fields = target_fields(profile, target);
        if (!is_set(*fields[0]) && fields[1]->is_null() && fields[2]->is_null()) {
            log_error("В конфиге для %s (или в _app) укажите %s или %s или %s",
                      {label, target_keys[target][0], target_keys[target][1], target_keys[target][2]});
            return std::nullopt;
        }
    }

    profile.process_name = required_text(process_name, "proc_name");
    profile.window_title = required_text(window_title, "window_title");
    if (!message.is_null()) profile.status_message = required_text(message, "message");
    return profile;
}

std::optional<SelectedProfile> select_profile(const json& config, const PrefixSet& prefixes) {
    json app = json::object();
    const json& app_value = member(config, "_app");
    if (is_set(app_value)) {
        if (!app_value.is_object()) throw RunError("_app должен быть объектом, а не " + quote(app_value));
        app = app_value;
    }
    for (const auto& [key, block] : config.items()) {
        if (key == "_app" || key == "default" || !block.is_object()) continue;
        if (prefixes.count(std::string(trim(key))) == 0) continue;
        if (auto profile = _build_profile(block, app, key)) return SelectedProfile{std::move(*profile), key};
    }
    const json& fallback = member(config, "default");
    if (fallback.is_object()) {
        if (auto profile = _build_profile(fallback, app, "default")) {
            log_info("Текущий IP не в конфиге — используем профиль по ключу default.");
            return SelectedProfile{std::move(*profile), "default"};
        }
    }
    return std::nullopt;
}

std::optional<SelectedProfile> select_profile_again(const json& config) {
    LogMute quiet;
    try {
        return select_profile(config, get_local_ip_prefixes());
    } catch (const RunError&) {
        // A block that now matches but cannot be taken counts as rejected.
        return std::nullopt;
    }
}

LoadedConfig load_config(const std::filesystem::path& program_folder) {
    const std::filesystem::path path = program_folder / CONFIG_NAME;
    std::error_code ec;
    // An existence test that itself fails is left to the read below, which names the cause.
    if (!std::filesystem::exists(path, ec) && !ec) {
        log_error("Файл конфигурации не найден: %s", {path_text(path)});
        return {ConfigOutcome::unusable, std::nullopt, json()};
    }
    std::string error;
    auto bytes = platform::read_file(path, error);
    if (!bytes) throw RunError("не удалось прочитать " + std::string(CONFIG_NAME) + ": " + error);
    // Windows Notepad starts UTF-8 files with a byte-order mark.
    std::string_view text = *bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    JsonParseResult parsed = parse_ordered_json(text);
    bytes.reset();
    if (parsed.error) {
        throw RunError(fill("%s не является корректным JSON (байт %s): %s",
                            {CONFIG_NAME, std::to_string(parsed.error->byte), parsed.error->reason}));
    }
    json config = std::move(parsed.value);
    if (!config.is_object()) {
        log_error("Конфиг должен быть объектом (ключи — маски IP).");
        return {ConfigOutcome::unusable, std::nullopt, json()};
    }
    auto selected = select_profile(config, get_local_ip_prefixes());
    const ConfigOutcome outcome = selected ? ConfigOutcome::profile : ConfigOutcome::no_profile;
    return {outcome, std::move(selected), std::move(config)};
}

}  // namespace sa
