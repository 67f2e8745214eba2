/*
 * Turns the JSON configuration into the one profile a run uses. load_config reads and parses the
 * file, then select_profile has choose_profile try the blocks whose keys match the local IP
 * prefixes, in order, and "default" last; _build_profile completes each from the shared "_app"
 * block. A block that lacks something is rejected with a message and the next candidate is tried,
 * while a RunError thrown during building becomes the choice's fatal text and stops further
 * building. choose_profile only records these results; log_choice and select_profile log or throw
 * them.
 */
#include "config/config.hpp"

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

// A missing key gives a reference to one shared null value, so callers need no separate test for
// presence. Otherwise the reference points into the object, which must outlive it.
const json& member(const json& object, const std::string& key) {
    static const json absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

std::string required_text(const json& value, const char* key) {
    if (!value.is_string()) throw RunError(std::string(key) + " должен быть строкой, а не " + quote(value));
    return value.get<std::string>();
}

// The block's value when set, else the shared block's, whatever it is.
const json& completed(const json& block, const json& app, const char* key) {
    const json& own = member(block, key);
    return is_set(own) ? own : member(app, key);
}

}  // namespace

// For the base "proc_name" and the system word "linux", proc_name_linux is read first, and plain
// proc_name serves when that is not set.
json _app_get_os(const json& app, const std::string& base) {
    const json& specific = member(app, base + "_" + std::string(platform::system_word()));
    if (is_set(specific)) return specific;
    return member(app, base);
}

// Values are converted before anything is checked for presence, so a converter's RunError wins
// over a rejection. The label serves only to name the block in the message about a target.
BuiltProfile _build_profile(const json& block, const json& app, std::string_view label) {
    Profile profile;
    // The process name and window title come from the shared block alone; a block's own are not
    // read.
    const json process_name = _app_get_os(app, "proc_name");
    const json window_title = _app_get_os(app, "window_title");
    for (std::size_t i = 0; i < TARGET_KEYS.size(); ++i) {
        Target& t = profile.targets[i];
        // Each key is completed by itself: a block that sets only a target's position still takes
        // that target's image from the shared block.
        t.accessible = to_accessible_value(completed(block, app, TARGET_KEYS[i].accessible), TARGET_KEYS[i].accessible);
        t.image = to_image_value(completed(block, app, TARGET_KEYS[i].image));
        t.position = to_pixel_position(completed(block, app, TARGET_KEYS[i].position));
        t.position_rel = to_fraction_position(completed(block, app, TARGET_KEYS[i].position_rel));
    }
    const json& own_confidence = member(block, "image_confidence");
    const json& app_confidence = member(app, "image_confidence");
    const json& confidence = is_set(own_confidence) ? own_confidence : app_confidence;
    if (is_set(confidence)) {
        try {
            profile.image_confidence = to_confidence(confidence);
        } catch (const RunError& e) {
            // Kept with the profile instead of thrown, so an unusable confidence does not stop the
            // block from being chosen.
            profile.image_confidence_error = e.what();
        }
    }
    // A block's own false counts: it turns off what the shared block turns on.
    const json& own_quiet = member(block, "act_without_input");
    if (const json& quiet = own_quiet.is_null() ? member(app, "act_without_input") : own_quiet; !quiet.is_null()) {
        if (!quiet.is_boolean()) throw RunError("act_without_input должен быть true или false, а не " + quote(quiet));
        profile.act_without_input = quiet.get<bool>();
    }
    // The message and the pause are read from the block only, with no fallback to the shared one.
    const json& message = member(block, "message");
    const auto pause = block.find("pause");
    // Looked up with find because absent and null differ here: an absent pause means 60, while a
    // null one goes to to_startup_delay.
    profile.startup_delay = pause == block.end() ? 60 : to_startup_delay(*pause);

    if (!is_set(process_name))
        return {std::nullopt, "В _app укажите proc_name_windows и/или proc_name_linux для текущей ОС"};
    if (!is_set(window_title))
        return {std::nullopt, "В _app укажите window_title_windows и/или window_title_linux для текущей ОС"};
    for (std::size_t i = 0; i < TARGET_KEYS.size(); ++i) {
        const Target& t = profile.targets[i];
        // Only an absent position counts as missing. One of the form short_array passes here and
        // carries its error to the place of use.
        if (!t.accessible.set && !t.image.set && t.position.form == Position::Form::absent &&
            t.position_rel.form == Position::Form::absent) {
            const TargetKeys& k = TARGET_KEYS[i];
            return {std::nullopt, fill("В конфиге для %s (или в _app) укажите %s или %s или %s",
                                       {label, k.image, k.position, k.position_rel})};
        }
    }

    // Checked last, so a name or message of the wrong type is an error only in a block that was
    // not rejected above.
    profile.process_name = required_text(process_name, "proc_name");
    profile.window_title = required_text(window_title, "window_title");
    if (!message.is_null()) profile.status_message = required_text(message, "message");
    return {std::move(profile), {}};
}

// The first block that yields a profile wins; the ones after it are still listed in the result,
// but not built. When `only` is given, it replaces the prefix match and names the one block that
// may be built.
ProfileChoice choose_profile(const json& config, const PrefixSet& prefixes, const std::optional<std::string>& only) {
    ProfileChoice choice;
    json app = json::object();
    const json& app_value = member(config, "_app");
    if (is_set(app_value)) {
        if (!app_value.is_object()) {
            choice.fatal = "_app должен быть объектом, а не " + quote(app_value);
            // Returns before the blocks are walked, so the result then lists none.
            return choice;
        }
        app = app_value;
    }
    const auto build = [&](BlockReport& b, const json& block) {
        b.considered = true;
        try {
            BuiltProfile built = _build_profile(block, app, b.key);
            b.profile = std::move(built.profile);
            b.rejected = std::move(built.rejected);
        } catch (const RunError& e) {
            choice.fatal = e.what();
        }
        // The caller appends the report after this returns, so the present size is the index the
        // report will get.
        if (b.profile) choice.chosen = static_cast<int>(choice.blocks.size());
    };
    for (const auto& [key, block] : config.items()) {
        // A top-level value that is not an object is passed over without a report.
        if (key == "_app" || key == "default" || !block.is_object()) continue;
        BlockReport b;
        b.key = key;
        // Blanks around the key are ignored for the prefix match, while `only` must equal the key
        // exactly as written.
        b.matches = prefixes.count(std::string(trim(key))) > 0;
        const bool wanted = only ? *only == key : b.matches;
        if (wanted && choice.chosen < 0 && choice.fatal.empty()) build(b, block);
        choice.blocks.push_back(std::move(b));
    }
    const json& fallback = member(config, "default");
    if (fallback.is_object()) {
        BlockReport b;
        b.key = "default";
        b.is_default = true;
        // Reached when no block matched or each one built was rejected, but not after a fatal
        // error.
        if (choice.chosen < 0 && choice.fatal.empty() && (!only || *only == "default")) build(b, fallback);
        choice.blocks.push_back(std::move(b));
    }
    return choice;
}

void log_choice(const ProfileChoice& choice) {
    // Rejections are logged even when a later block was chosen.
    for (const BlockReport& b : choice.blocks)
        if (!b.rejected.empty()) log_error("%s", {b.rejected});
    if (const BlockReport* b = choice.chosen_block(); b != nullptr && b->is_default)
        log_info("Текущий IP не в конфиге — используем профиль по ключу default.");
}

std::optional<SelectedProfile> select_profile(const json& config, const PrefixSet& prefixes) {
    ProfileChoice choice = choose_profile(config, prefixes);
    // Logged before the throw below, so the rejections found ahead of a fatal error still reach
    // the log.
    log_choice(choice);
    if (!choice.fatal.empty()) throw RunError(choice.fatal);
    if (choice.chosen < 0) return std::nullopt;
    BlockReport& b = choice.blocks[std::size_t(choice.chosen)];
    // The profile is there to move from: chosen is set only for a block whose profile was built.
    return SelectedProfile{std::move(*b.profile), b.key};
}

// Never logs, and reports each failure it finds through `problem`, leaving the caller to decide
// how serious it is.
ConfigFile read_config_file(const std::filesystem::path& path) {
    ConfigFile file;
    std::error_code ec;
    // An existence test that itself fails is left to the read below, which names the cause.
    if (!std::filesystem::exists(path, ec) && !ec) {
        file.problem = ConfigFile::Problem::missing;
        return file;
    }
    auto bytes = platform::read_file(path, file.error);
    if (!bytes) {
        file.problem = ConfigFile::Problem::unreadable;
        return file;
    }
    // Windows Notepad starts UTF-8 files with a byte-order mark.
    std::string_view text = *bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    JsonParseResult parsed = parse_ordered_json(text);
    // text is a view into these bytes and must not be used after this.
    bytes.reset();
    if (parsed.error) {
        file.problem = ConfigFile::Problem::not_json;
        file.byte = parsed.error->byte;
        file.error = parsed.error->reason;
        return file;
    }
    if (!parsed.value.is_object()) {
        file.problem = ConfigFile::Problem::not_object;
        return file;
    }
    file.value = std::move(parsed.value);
    return file;
}

// A missing file or a top level that is not an object is logged and returned as unusable; an
// unreadable file or broken JSON throws RunError instead.
LoadedConfig load_config(const std::filesystem::path& program_folder) {
    const std::filesystem::path path = program_folder / CONFIG_NAME;
    ConfigFile file = read_config_file(path);
    switch (file.problem) {
        case ConfigFile::Problem::missing:
            log_error("Файл конфигурации не найден: %s", {path_text(path)});
            return {ConfigOutcome::unusable, std::nullopt, json()};
        case ConfigFile::Problem::unreadable:
            throw RunError("не удалось прочитать " + std::string(CONFIG_NAME) + ": " + file.error);
        case ConfigFile::Problem::not_json:
            throw RunError(fill("%s не является корректным JSON (байт %s): %s",
                                {CONFIG_NAME, std::to_string(file.byte), file.error}));
        case ConfigFile::Problem::not_object:
            log_error("Конфиг должен быть объектом (ключи — маски IP).");
            return {ConfigOutcome::unusable, std::nullopt, json()};
        case ConfigFile::Problem::none: break;
    }
    // A fatal error in a block leaves here as a RunError; an empty result means that no block gave
    // a profile.
    auto selected = select_profile(file.value, get_local_ip_prefixes());
    const ConfigOutcome outcome = selected ? ConfigOutcome::profile : ConfigOutcome::no_profile;
    return {outcome, std::move(selected), std::move(file.value)};
}

}  // namespace sa
