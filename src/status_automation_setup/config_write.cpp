/*
 * Changes one block of a JSON configuration file, keeping its other members and a copy of the old
 * bytes. read_for_change vets the path and parses the contents, changed builds the new value in
 * memory, and write_block runs these two in turn before writing the backup and then the new file.
 * A refusal comes back as an empty optional or false with the reason in error, and read_for_change
 * refuses before anything is written.
 */
#include "status_automation_setup/config_write.hpp"

#include <system_error>

#include "common/paths.hpp"
#include "config/json_reader.hpp"
#include "config/values.hpp"
#include "platform/files.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

std::optional<ConfigBefore> read_for_change(const fs::path& path, const std::string& block, std::string& error) {
    ConfigBefore before;
    std::error_code ec;
    // Looks at the link itself: status() would follow it, and the symlink test below could not
    // match.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        error = "lstat " + path_text(path) + ": " + ec.message();
        return std::nullopt;
    }
    // A missing file is a valid start: exists stays false and value an empty object, so no backup
    // is made later.
    if (status.type() == fs::file_type::not_found) return before;
    if (status.type() == fs::file_type::symlink) {
        const fs::path target = fs::read_symlink(path, ec);
        error = path_text(path) + " is a symbolic link" + (ec ? "" : " to " + path_text(target)) +
                ": learn neither writes through a link nor replaces it. Give the file itself with --config, "
                "or put a regular file in the link's place.";
        return std::nullopt;
    }
    if (status.type() != fs::file_type::regular) {
        error = path_text(path) + " is not a regular file: learn does not replace it.";
        return std::nullopt;
    }
    auto bytes = platform::read_file(path, error);
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    // Only the view drops the byte order mark; bytes keeps it, so the backup matches the old file.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    JsonParseResult parsed = parse_ordered_json(text);
    if (parsed.error) {
        error = path_text(path) + " is not valid JSON (byte " + std::to_string(parsed.error->byte) +
                "): " + parsed.error->reason +
                ". learn does not replace a file it cannot read: mend it or move it away.";
        return std::nullopt;
    }
    if (!parsed.value.is_object()) {
        error = path_text(path) + " is not a JSON object: learn does not replace it.";
        return std::nullopt;
    }
    for (const char* key : {"_app", block.c_str()}) {
        const auto it = parsed.value.find(key);
        // Null passes because set_members turns it into an object; a number or string would be
        // lost there, so it is refused.
        if (it != parsed.value.end() && !it->is_object() && !it->is_null()) {
            error = "the member " + quote(json(key)) + " of " + path_text(path) +
                    " is not an object: learn does not replace it.";
            return std::nullopt;
        }
    }
    before.exists = true;
    before.bytes = std::move(*bytes);
    before.value = std::move(parsed.value);
    return before;
}

namespace {

void set_members(json& document, const std::string& key, const json& members) {
    json& object = document[key];  // appended at the end when it is not there
    if (!object.is_object()) object = json::object();
    // Values are replaced whole, not merged: {"a":1,"b":2} given {"b":5,"c":3} becomes
    // {"a":1,"b":5,"c":3}.
    for (const auto& [name, value] : members.items()) object[name] = value;
}

}  // namespace

json changed(const json& before, const BlockChange& change) {
    json after = before.is_object() ? before : json::object();
    if (!change.app_members.empty()) set_members(after, "_app", change.app_members);
    set_members(after, change.block, change.members);
    return after;
}

bool write_block(const fs::path& path, const BlockChange& change, std::string& error, bool& backed_up) {
    backed_up = false;
    const auto before = read_for_change(path, change.block, error);
    if (!before) return false;
    // Texts from the tree are UTF-8 as D-Bus carries them; anything else is shown, not thrown.
    const std::string text = changed(before->value, change).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    bool replaced = false;
    if (before->exists) {
        fs::path backup = path;
        // += extends the name itself, giving config.json.bak; replace_extension would give
        // config.bak.
        backup += ".bak";
        if (!platform::replace_file(backup, before->bytes, replaced, error)) {
            error = "the old file could not be kept: " + error;
            return false;
        }
        // Stays true even when the write below fails, so the caller can tell that the backup was
        // made.
        backed_up = true;
    }
    if (!platform::replace_file(path, text, replaced, error)) return false;
    return true;
}

}  // namespace sa::setup
