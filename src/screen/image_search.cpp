#include "screen/image_search.hpp"

#include <map>
#include <memory>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/sleep.hpp"
#include "config/values.hpp"
#include "screen/opencv_module.hpp"

namespace sa {

namespace fs = std::filesystem;

namespace {

// Without a level the primary locator wants the image exactly; scores are floats.
constexpr double exact_match = 1.0 - 1e-6;

using Template = std::shared_ptr<sa_cv_template>;

// The decoded image at `path`, or none with the module's reason. Kept for the rest of the run:
// a run looks for the same few images, each attempt and each locator then costs only its capture
// and match. A file that cannot be decoded is tried again at the next attempt.
Template template_at(const sa_cv_api* api, const fs::path& path, std::string& reason) {
    static std::map<fs::path, Template> decoded;
    if (const auto it = decoded.find(path); it != decoded.end()) return it->second;
    char message[512] = "";
    sa_cv_template* t = api->read_template(path_text(path).c_str(), message, sizeof message);
    if (t == nullptr) {
        reason = message;
        return nullptr;
    }
    Template kept(t, [api](sa_cv_template* p) { api->free_template(p); });
    decoded.emplace(path, kept);
    return kept;
}

sa_cv_screen view(const platform::ScreenImage& image) { return {image.width, image.height, image.bgra.data()}; }

std::string configured_text(const json& image_path) {
    if (image_path.is_string()) return image_path.get<std::string>();
    return quote(image_path);
}

platform::InputResult click_box_centre(const ScreenFacilities& screen, int left, int top, int width, int height) {
    // Halves rounded down, as the matched box's centre pixel.
    return screen.click(left + width / 2, top + height / 2);
}

}  // namespace

const ScreenFacilities& desktop_facilities() {
    static const ScreenFacilities facilities{
        .locate = [](const fs::path& image, std::optional<double> confidence) {
            return locate_on_screen(image, confidence, desktop_facilities());
        },
        .capture_available = platform::capture_available,
        .capture = platform::capture_screen,
        .click = platform::click,
        .sleep = sleep_seconds,
    };
    return facilities;
}

LocateResult locate_on_screen(const fs::path& image, std::optional<double> confidence, const ScreenFacilities& screen) {
    std::string error;
    const sa_cv_api* api = opencv_api(error);
    if (api == nullptr) return {Located::unavailable, {}, error};
    const Template t = template_at(api, image, error);
    if (t == nullptr) return {Located::error, {}, "не удалось прочитать изображение " + path_text(image) + ": " + error};
    auto shot = screen.capture(error);
    if (!shot) return {Located::error, {}, "снимок экрана: " + error};
    const sa_cv_screen s = view(*shot);
    sa_cv_match m{};
    char message[512] = "";
    if (api->match_fast(&s, t.get(), confidence.value_or(exact_match), &m, message, sizeof message) != 0)
        return {Located::error, {}, message};
    if (!m.found) return {Located::not_found, {}, {}};
    int width = 0, height = 0;
    api->template_size(t.get(), &width, &height);
    return {Located::found, {shot->origin_x + m.x, shot->origin_y + m.y, width, height}, {}};
}

std::optional<fs::path> _resolve_image_path(const json& configured, const fs::path& program_folder) {
    if (!is_set(configured)) return std::nullopt;
    if (!configured.is_string()) throw RunError("путь к изображению должен быть текстом: " + quote(configured));
    fs::path path = path_from_text(configured.get_ref<const std::string&>());
    if (path.is_relative()) path = program_folder / path;
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    return path;
}

void prepare_image_search(std::initializer_list<const json*> image_paths, const fs::path& program_folder,
                          const ScreenFacilities& screen) {
    std::string error;
    const sa_cv_api* api = opencv_api(error);
    if (api == nullptr) return;
    Template first;
    for (const json* image : image_paths) {
        if (!image->is_string() || !is_set(*image)) continue;
        const auto path = _resolve_image_path(*image, program_folder);
        if (!path) continue;
        const Template t = template_at(api, *path, error);
        if (first == nullptr) first = t;
    }
    if (first == nullptr || !screen.capture_available(error)) return;
    // The first capture sets up its shared memory, the first match the library's own workers.
    const auto shot = screen.capture(error);
    if (!shot) return;
    const sa_cv_screen s = view(*shot);
    sa_cv_match m{};
    char message[512] = "";
    api->match_fast(&s, first.get(), exact_match, &m, message, sizeof message);
}

bool find_and_click_image(const json& image_path, const fs::path& program_folder, double confidence, double timeout,
                          int retries, const ScreenFacilities& screen) {
    const std::string shown = configured_text(image_path);
    const auto path = _resolve_image_path(image_path, program_folder);
    if (!path) {
        log_warning("Файл изображения не найден: %s", {shown});
        return false;
    }
    const double wait = timeout / retries;
    bool use_fallback = false;
    for (int attempt = 0; attempt < retries; ++attempt) {
        const bool last = attempt == retries - 1;
        if (!use_fallback) {
            const LocateResult r = screen.locate(*path, confidence);
            std::string error;
            switch (r.status) {
                case Located::found: {
                    const auto c = click_box_centre(screen, r.box.left, r.box.top, r.box.width, r.box.height);
                    if (c.ok) return true;
                    error = c.error;
                    break;
                }
                case Located::not_found:
                    break;
                case Located::confidence_refused: {
                    const LocateResult again = screen.locate(*path, std::nullopt);
                    if (again.status == Located::found &&
                        click_box_centre(screen, again.box.left, again.box.top, again.box.width, again.box.height).ok)
                        return true;
                    use_fallback = true;
                    break;
                }
                case Located::unavailable:
                    use_fallback = true;
                    break;
                case Located::error:
                    error = r.error;
                    break;
            }
            if (!error.empty())
                log_warning("Поиск по картинке %s (попытка %s): %s", {shown, std::to_string(attempt + 1), error});
        }
        if (use_fallback && _find_and_click_image_opencv(*path, confidence, screen)) return true;
        if (!last) screen.sleep(wait);
    }
    if (use_fallback) log_warning("Изображение на экране не найдено (OpenCV): %s", {shown});
    else log_warning("Изображение на экране не найдено: %s", {shown});
    return false;
}

bool _find_and_click_image_opencv(const fs::path& template_path, double confidence, const ScreenFacilities& screen) {
    std::string error;
    const sa_cv_api* api = opencv_api(error);
    if (api == nullptr) {
        log_warning("Поиск по картинке недоступен: %s", {error});
        return false;
    }
    if (!screen.capture_available(error)) {
        log_warning("Поиск по картинке недоступен: снимок экрана: %s", {error});
        return false;
    }
    const Template t = template_at(api, template_path, error);
    if (t == nullptr) {
        log_warning("OpenCV не смог прочитать изображение: %s (%s)", {path_text(template_path), error});
        return false;
    }
    auto shot = screen.capture(error);
    if (!shot) throw RunError("снимок экрана: " + error);
    const sa_cv_screen s = view(*shot);
    sa_cv_match m{};
    char message[512] = "";
    if (api->match_exhaustive(&s, t.get(), &m, message, sizeof message) != 0) throw RunError(message);
    if (!m.found || m.score < confidence) return false;
    int width = 0, height = 0;
    api->template_size(t.get(), &width, &height);
    // A virtual screen may start left of or above the main monitor's corner (on Windows).
    const auto c = click_box_centre(screen, shot->origin_x + m.x, shot->origin_y + m.y, width, height);
    if (!c.ok) throw RunError(c.error);
    return true;
}

}  // namespace sa
