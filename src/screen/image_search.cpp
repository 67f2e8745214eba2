#include "screen/image_search.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/waits.hpp"
#include "screen/opencv_module.hpp"

namespace sa {

namespace fs = std::filesystem;

namespace {

// The warm-up match wants nothing; scores are floats.
constexpr double exact_match = 1.0 - 1e-6;

// What a template that records no resolution, and a desktop that reports none, are taken at.
constexpr double standard_dpi = 96;

// The display scales desktops offer from 100 % to 200 %, over 100 %: the ratios a control's size
// changes by between two screens, either way.
constexpr double display_steps[] = {1.25, 1.5, 1.75, 2.0};

// Around the window, for what its rectangle leaves out: openbox reports the inside shifted down
// by the title bar, and a frame or shadow can lie outside it.
constexpr int first_area_margin = 64;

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

// A capture of a rectangle that is not the whole screen.
bool part_of_screen(const platform::ScreenImage& shot) {
    return shot.screen_width != 0 && (shot.origin_x != shot.screen_left || shot.origin_y != shot.screen_top ||
                                      shot.width != shot.screen_width || shot.height != shot.screen_height);
}

// A search that found nothing: what it searched, and whether the area could not settle a tie.
// The search is a function of these alone, so the same template and plan over the same pixels
// find nothing again: a later attempt whose capture has not changed skips it.
struct FoundNothing {
    const sa_cv_template* image = nullptr;
    double confidence = 0;
    SearchPlan plan;
    platform::ScreenImage shot;
    ScreenMatch answer;
};

bool same_pixels(const platform::ScreenImage& a, const platform::ScreenImage& b) {
    return a.width == b.width && a.height == b.height && a.origin_x == b.origin_x && a.origin_y == b.origin_y &&
           a.screen_left == b.screen_left && a.screen_top == b.screen_top && a.screen_width == b.screen_width &&
           a.screen_height == b.screen_height && a.bgra == b.bgra;
}

bool same_search(const FoundNothing& f, const sa_cv_template* image, double confidence, const SearchPlan& plan,
                 const platform::ScreenImage& shot) {
    return f.image == image && f.confidence == confidence && f.plan.scales == plan.scales &&
           f.plan.first == plan.first && f.plan.first_searched == plan.first_searched &&
           f.plan.first_scale == plan.first_scale && same_pixels(f.shot, shot);
}

// The fast search, or the answer of the last one that found nothing over the same pixels; one
// kept for the window's area and one for the whole screen, the searches of one attempt.
ScreenMatch search_unless_searched(const sa_cv_api* api, const sa_cv_template* image, platform::ScreenImage shot,
                                   double confidence, const SearchPlan& plan, FoundNothing& last) {
    if (same_search(last, image, confidence, plan, shot)) return last.answer;
    const ScreenMatch m = match_on_screen(api, image, shot, Search::fast, confidence, plan);
    if (m.error.empty() && !m.found) last = {image, confidence, plan, std::move(shot), m};
    return m;
}

WindowRect bounding_box(const WindowRect& a, const WindowRect& b) {
    const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    return {left, top, std::max(a.left + a.width, b.left + b.width) - left,
            std::max(a.top + a.height, b.top + b.height) - top};
}

platform::InputResult click_box_centre(const Desktop& desktop, const WindowRect& box) {
    // Halves rounded down, as the matched box's centre pixel.
    return desktop.click(box.left + box.width / 2, box.top + box.height / 2);
}

}  // namespace

ScreenMatch match_on_screen(const sa_cv_api* api, const sa_cv_template* image, const platform::ScreenImage& shot,
                            Search search, double confidence, const SearchPlan& plan) {
    const sa_cv_screen s{shot.width, shot.height, shot.bgra.data()};
    sa_cv_fast_search how{
        confidence, plan.scales.data(), static_cast<int>(plan.scales.size()), {0, 0, 0, 0}, SA_CV_WHOLE, {0, 0, 0, 0},
        0};
    if (plan.first)
        how.first = {plan.first->left - shot.origin_x, plan.first->top - shot.origin_y, plan.first->width,
                     plan.first->height};
    if (part_of_screen(shot)) {
        how.part = SA_CV_FIRST_AREA;
        how.within = {shot.origin_x - shot.screen_left, shot.origin_y - shot.screen_top, shot.screen_width,
                      shot.screen_height};
        how.first_scale = plan.first_scale;
    } else if (plan.first_searched) {
        how.part = SA_CV_REST;
    }
    sa_cv_match m{};
    char message[512] = "";
    const int failed = search == Search::fast ? api->match_fast(&s, image, &how, &m, message, sizeof message)
                                              : api->match_exhaustive(&s, image, &m, message, sizeof message);
    ScreenMatch r;
    if (failed != 0) {
        r.error = message;
        return r;
    }
    if (m.undecided) {
        r.undecided = true;
        r.undecided_scale = m.undecided_scale;
        r.needs = {shot.screen_left + m.needs.x, shot.screen_top + m.needs.y, m.needs.width, m.needs.height};
        return r;
    }
    r.found = m.found != 0;
    if (r.found) r.box = {shot.origin_x + m.x, shot.origin_y + m.y, m.width, m.height};
    r.score = m.score;
    r.scale = m.scale;
    return r;
}

std::vector<double> scale_order(double expected) {
    std::vector<double> steps{1.0};
    for (const double s : display_steps) steps.push_back(s), steps.push_back(1 / s);
    std::stable_sort(steps.begin(), steps.end(), [&](double a, double b) {
        return std::abs(std::log(a / expected)) < std::abs(std::log(b / expected));
    });
    std::vector<double> order{expected};
    if (std::abs(expected - 1) > 1e-6) order.push_back(1.0);
    for (const double s : steps)
        if (std::none_of(order.begin(), order.end(), [&](double o) { return std::abs(o - s) < 1e-3; }))
            order.push_back(s);
    return order;
}

double expected_scale(double template_dpi, std::optional<double> screen_dpi) {
    const double cut_at = template_dpi > 0 ? template_dpi : standard_dpi;
    return screen_dpi.value_or(standard_dpi) / cut_at;
}

WindowRect first_area(const WindowRect& w) {
    return {w.left - first_area_margin, w.top - first_area_margin, w.width + 2 * first_area_margin,
            w.height + 2 * first_area_margin};
}

LocateResult locate_on_screen(const Desktop& desktop, const fs::path& image, double confidence,
                              const std::optional<WindowRect>& window) {
    std::string error;
    const sa_cv_api* api = opencv_api(error);
    if (api == nullptr) return {Located::unavailable, {}, error};
    const Template t = template_at(api, image, error);
    if (t == nullptr)
        return {Located::error, {}, "не удалось прочитать изображение " + path_text(image) + ": " + error};
    const std::optional<double> dpi = desktop.display_dpi ? desktop.display_dpi(window) : std::nullopt;
    SearchPlan plan{scale_order(expected_scale(api->template_dpi(t.get()), dpi)), std::nullopt};
    if (window) plan.first = first_area(*window);
    static FoundNothing area_searched, around_searched, screen_searched;
    std::optional<platform::ScreenImage> shot;
    // The window's area alone first: on a large screen its capture and search cost a fraction of
    // the whole screen's. An area the capture refuses (off the screen) leaves the whole screen.
    if (plan.first && desktop.capture_area) {
        std::string area_error;
        auto area = desktop.capture_area(*plan.first, area_error);
        if (area && !part_of_screen(*area)) {
            shot = std::move(area);
        } else if (area) {
            ScreenMatch m = search_unless_searched(api, t.get(), std::move(*area), confidence, plan, area_searched);
            if (!m.error.empty()) return {Located::error, {}, m.error};
            if (m.found) return {Located::found, m.box, {}};
            // A tie that the pixels around the area settle: those captured with it, and the
            // search taken up again at the scale it stopped at.
            if (m.undecided) {
                const WindowRect wider = bounding_box(*plan.first, m.needs);
                if (auto around = desktop.capture_area(wider, area_error); around && part_of_screen(*around)) {
                    SearchPlan again = plan;
                    again.first_scale = m.undecided_scale;
                    m = search_unless_searched(api, t.get(), std::move(*around), confidence, again, around_searched);
                    if (!m.error.empty()) return {Located::error, {}, m.error};
                    if (m.found) return {Located::found, m.box, {}};
                }
            }
            plan.first_searched = !m.undecided;
        }
    }
    if (!shot) shot = desktop.capture(error);
    if (!shot) return {Located::error, {}, "снимок экрана: " + error};
    const ScreenMatch m = search_unless_searched(api, t.get(), std::move(*shot), confidence, plan, screen_searched);
    if (!m.error.empty()) return {Located::error, {}, m.error};
    if (!m.found) return {Located::not_found, {}, {}};
    return {Located::found, m.box, {}};
}

std::optional<fs::path> _resolve_image_path(const std::string& configured, const fs::path& program_folder) {
    if (configured.empty()) return std::nullopt;
    fs::path path = path_from_text(configured);
    if (path.is_relative()) path = program_folder / path;
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    return path;
}

std::string prepare_image_search(const Desktop& desktop, const std::vector<std::string>& image_paths,
                                 const fs::path& program_folder) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const sa_cv_api* api = opencv_api(error);
    // In the words the search itself logs them with.
    if (api == nullptr) return error;
    if (!desktop.capture_available(error)) return "снимок экрана: " + error;
    Template first;
    std::vector<Template> templates;
    for (const std::string& image : image_paths) {
        const auto path = _resolve_image_path(image, program_folder);
        if (!path) continue;
        const Template t = template_at(api, *path, error);
        if (first == nullptr) first = t;
        if (t != nullptr) templates.push_back(t);
    }
    if (first == nullptr) return {};
    // The templates at the scales their plans try, resized once for the run. Only that: a
    // search at every scale to make them scored places as well, seconds for large templates
    // on a large screen, which the settle wait does not hold.
    const std::optional<double> dpi = desktop.display_dpi ? desktop.display_dpi(std::nullopt) : std::nullopt;
    for (const Template& t : templates) {
        const std::vector<double> scales = scale_order(expected_scale(api->template_dpi(t.get()), dpi));
        char message[512] = "";
        api->prepare_scales(t.get(), scales.data(), static_cast<int>(scales.size()), message, sizeof message);
    }
    // The first capture sets up its shared memory, the first match the library's own workers:
    // over an area just large enough for the first template, at its own size, so that this much
    // is done even when the wait has no room for more.
    const auto shot = desktop.capture(error);
    int width = 0, height = 0;
    api->template_size(first.get(), &width, &height);
    if (desktop.capture_area) {
        const auto area = desktop.capture_area({0, 0, 2 * width + 16, 2 * height + 16}, error);
        if (area && part_of_screen(*area)) match_on_screen(api, first.get(), *area, Search::fast, exact_match);
    }
    if (!shot) return {};
    // Each template's first search pays for the memory and the code it first touches, ten to
    // fifteen milliseconds of the run: paid here for every template, over the screen, while
    // the wait has room for it.
    for (const Template& t : templates) {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        if (spent.count() > SETTLE_WAIT / 2) break;
        match_on_screen(api, t.get(), *shot, Search::fast, exact_match);
    }
    return {};
}

namespace {

// The pointer pushed into a corner stops a search as it stops a click: the user wants the run to end.
void stop_at_fail_safe(const Desktop& desktop) {
    if (!desktop.fail_safe) return;
    const platform::InputResult r = desktop.fail_safe();
    if (r.aborted) throw RunError(r.error);
}

// The box's centre, where a click would land, when `check` lets it; else its WARNING and why not.
std::string refusal(const ClickCheck& check, const WindowRect& box) {
    if (!check) return {};
    return check(box.left + box.width / 2, box.top + box.height / 2);
}

}  // namespace

ImageClick find_and_click_image(const Desktop& desktop, const std::string& image_path, const fs::path& program_folder,
                                double confidence, double timeout, int retries, const std::optional<WindowRect>& window,
                                const ClickCheck& check) {
    const auto path = _resolve_image_path(image_path, program_folder);
    if (!path) {
        log_warning("Файл изображения не найден: %s", {image_path});
        return ImageClick::not_found;
    }
    const double wait = timeout / retries;
    bool use_fallback = false;
    for (int attempt = 0; attempt < retries; ++attempt) {
        const bool last = attempt == retries - 1;
        stop_at_fail_safe(desktop);
        if (!use_fallback) {
            const LocateResult r = desktop.locate(desktop, *path, confidence, window);
            std::string error;
            switch (r.status) {
                case Located::found: {
                    if (!refusal(check, r.box).empty()) return ImageClick::refused;
                    const auto c = click_box_centre(desktop, r.box);
                    if (c.ok) return ImageClick::clicked;
                    if (c.aborted) throw RunError(c.error);
                    error = c.error;
                    break;
                }
                case Located::not_found: break;
                case Located::unavailable: use_fallback = true; break;
                case Located::error: error = r.error; break;
            }
            if (!error.empty())
                log_warning("Поиск по картинке %s (попытка %s): %s", {image_path, std::to_string(attempt + 1), error});
        }
        if (use_fallback) {
            const ImageClick fallback = _find_and_click_image_opencv(desktop, *path, confidence, check);
            if (fallback != ImageClick::not_found) return fallback;
        }
        if (!last) desktop.sleep(wait);
    }
    if (use_fallback) log_warning("Изображение на экране не найдено (OpenCV): %s", {image_path});
    else log_warning("Изображение на экране не найдено: %s", {image_path});
    return ImageClick::not_found;
}

ImageClick _find_and_click_image_opencv(const Desktop& desktop, const fs::path& template_path, double confidence,
                                        const ClickCheck& check) {
    std::string error;
    const sa_cv_api* api = opencv_api(error);
    if (api == nullptr) {
        log_warning("Поиск по картинке недоступен: %s", {error});
        return ImageClick::not_found;
    }
    if (!desktop.capture_available(error)) {
        log_warning("Поиск по картинке недоступен: снимок экрана: %s", {error});
        return ImageClick::not_found;
    }
    const Template t = template_at(api, template_path, error);
    if (t == nullptr) {
        log_warning("OpenCV не смог прочитать изображение: %s (%s)", {path_text(template_path), error});
        return ImageClick::not_found;
    }
    auto shot = desktop.capture(error);
    if (!shot) throw RunError("снимок экрана: " + error);
    const ScreenMatch m = match_on_screen(api, t.get(), *shot, Search::exhaustive, confidence);
    if (!m.error.empty()) throw RunError(m.error);
    if (!m.found || m.score < confidence) return ImageClick::not_found;
    if (!refusal(check, m.box).empty()) return ImageClick::refused;
    const auto c = click_box_centre(desktop, m.box);
    if (!c.ok) throw RunError(c.error);
    return ImageClick::clicked;
}

}  // namespace sa
