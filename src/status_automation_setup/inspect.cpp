#include "status_automation_setup/inspect.hpp"

#include <chrono>
#include <cmath>
#include <random>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "config/json_reader.hpp"
#include "config/prefixes.hpp"
#include "config/values.hpp"
#include "desktop/window.hpp"
#include "platform/files.hpp"
#include "platform/net_interfaces.hpp"
#include "screen/click_position.hpp"
#include "screen/image_search.hpp"
#include "screen/opencv_module.hpp"

namespace sa::setup {

namespace fs = std::filesystem;

LogTap::LogTap() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("status_automation_setup-" + std::to_string(random()) + ".log");
    std::string error;
    file_ = platform::create_file(path_, error);
    // Without a file of its own the lines go to standard error, which still says what they say.
    set_log_destination(file_, "\n");
}

LogTap::~LogTap() {
    // The log closes the file it held.
    set_log_destination(nullptr, "\n");
    std::error_code ec;
    fs::remove(path_, ec);
}

std::vector<std::string> LogTap::take() {
    std::vector<std::string> lines;
    if (file_ == nullptr) return lines;
    std::fflush(file_);
    std::string error;
    const auto text = platform::read_file(path_, error);
    if (!text || text->size() <= read_) return lines;
    std::string_view rest = std::string_view(*text).substr(read_);
    read_ = text->size();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // "YYYY-mm-dd HH:MM:SS " before the level.
        if (line.size() > 20 && line[19] == ' ') line.remove_prefix(20);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

std::optional<json> read_config(const fs::path& path, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) {
        error = "no configuration file at " + path_text(path);
        return std::nullopt;
    }
    auto bytes = platform::read_file(path, error);
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    auto parsed = parse_ordered_json(text);
    if (parsed.error) {
        error = path_text(path) + " is not valid JSON (byte " + std::to_string(parsed.error->byte) +
                "): " + parsed.error->reason;
        return std::nullopt;
    }
    if (!parsed.value.is_object()) {
        error = "the configuration must be an object whose keys are network prefixes";
        return std::nullopt;
    }
    return std::move(parsed.value);
}

std::set<std::string> machine_prefixes(std::string& error) {
    const auto listing = platform::list_interface_addresses();
    if (listing.error) error = *listing.error;
    return prefixes_from_entries(listing.entries);
}

Selection select(const json& config, const std::set<std::string>& prefixes, const std::optional<std::string>& only,
                 LogTap& log) {
    Selection s;
    json app = json::object();
    if (const auto it = config.find("_app"); it != config.end() && is_set(*it)) {
        if (!it->is_object()) {
            s.fatal = "_app must be an object, not " + quote(*it);
            return s;
        }
        app = *it;
    }
    auto build = [&](BlockReport& b, const json& block) {
        b.considered = true;
        log.take();
        try {
            b.profile = _build_profile(block, app, b.key);
        } catch (const RunError& e) {
            s.fatal = "block " + b.key + ": " + e.what();
        }
        b.reasons = log.take();
    };
    for (const auto& [key, block] : config.items()) {
        if (key == "_app" || key == "default" || !block.is_object()) continue;
        BlockReport b;
        b.key = key;
        b.matches = prefixes.count(std::string(trim(key))) > 0;
        const bool wanted = only ? *only == key : b.matches && s.chosen < 0;
        if (wanted && s.fatal.empty()) {
            build(b, block);
            if (b.profile && s.chosen < 0) s.chosen = static_cast<int>(s.blocks.size());
        }
        s.blocks.push_back(std::move(b));
    }
    if (const auto it = config.find("default"); it != config.end() && it->is_object()) {
        BlockReport b;
        b.key = "default";
        b.is_default = true;
        if (s.fatal.empty() && s.chosen < 0 && (!only || *only == "default")) {
            build(b, *it);
            if (b.profile) s.chosen = static_cast<int>(s.blocks.size());
        }
        s.blocks.push_back(std::move(b));
    }
    return s;
}

WindowFound find_window(const std::string& title, std::optional<platform::ProcessId> pid) {
    if (auto rect = get_window_rect_by_title(title)) return {rect, "title"};
    if (pid)
        if (auto rect = get_window_rect_by_pid(*pid)) return {rect, "process id"};
    return {};
}

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string shown(const json& value) { return value.is_string() ? value.get<std::string>() : quote(value); }

}  // namespace

ImageMatch match_image(const fs::path& file, double confidence, const platform::ScreenImage& screen) {
    ImageMatch r;
    std::string error;
    const sa_cv_api* api = opencv_api(error);
    if (api == nullptr) {
        r.error = "the image module cannot be used: " + error;
        return r;
    }
    char message[512] = "";
    sa_cv_template* t = api->read_template(path_text(file).c_str(), message, sizeof message);
    if (t == nullptr) {
        r.error = "the image cannot be read: " + std::string(message);
        return r;
    }
    int width = 0, height = 0;
    api->template_size(t, &width, &height);
    const sa_cv_screen s{screen.width, screen.height, screen.bgra.data()};
    sa_cv_match m{};
    const auto start = std::chrono::steady_clock::now();
    int failed = api->match_fast(&s, t, confidence, &m, message, sizeof message);
    // Not found: the full search says where the best candidate was and how close it came.
    if (failed == 0 && !m.found) failed = api->match_exhaustive(&s, t, &m, message, sizeof message);
    r.ms = ms_since(start);
    api->free_template(t);
    if (failed != 0) {
        r.error = message;
        return r;
    }
    r.score = m.score;
    r.found = m.found && m.score >= confidence;
    if (m.found) r.box = WindowRect{screen.origin_x + m.x, screen.origin_y + m.y, width, height};
    return r;
}

TargetReport resolve_target(int index, const Profile& p, const std::optional<WindowRect>& rect,
                            const fs::path& folder, Desktop& desktop) {
    static const char* names[] = {"icon", "field", "save"};
    const json* image[] = {&p.icon_image, &p.status_image, &p.save_button_image};
    const json* pixel[] = {&p.icon_position, &p.status_position, &p.save_button_position};
    const json* fraction[] = {&p.icon_position_rel, &p.status_position_rel, &p.save_button_position_rel};
    TargetReport r;
    r.name = names[index];
    if (is_set(*image[index])) {
        r.image = true;
        r.how = "image " + shown(*image[index]);
        try {
            r.confidence = to_confidence(p.image_confidence);
            const auto path = _resolve_image_path(*image[index], folder);
            if (!path) {
                r.problem = "the image file does not exist";
                return r;
            }
            if (!desktop.screen) {
                r.problem = "no screen capture: " + desktop.screen_error;
                return r;
            }
            const ImageMatch m = match_image(*path, r.confidence, *desktop.screen);
            r.search_ms = m.ms;
            r.score = m.score;
            r.box = m.box;
            if (!m.error.empty()) r.problem = m.error;
            else if (!m.found) r.problem = "no place scores the confidence";
            r.resolved = m.found;
            if (m.found) r.point = ScreenPoint{double(m.box->left + m.box->width / 2), double(m.box->top + m.box->height / 2)};
        } catch (const RunError& e) {
            r.problem = e.what();
        }
        return r;
    }
    const json& rel = *fraction[index];
    r.how = !rel.is_null() ? "fractions " + quote(rel) : !pixel[index]->is_null() ? "offset " + quote(*pixel[index]) : "nothing";
    try {
        r.point = _resolve_click_position(rect, *pixel[index], rel);
        if (r.point) {
            r.resolved = true;
            if (!rect) r.how += " (no window rectangle: taken as screen coordinates)";
        } else {
            r.problem = rect ? "no position is set" : "no window rectangle, and fractions need one";
        }
    } catch (const RunError& e) {
        r.problem = e.what();
    }
    return r;
}

}  // namespace sa::setup
