// The image-matching module: OpenCV behind the plain C interface of opencv_api.h. Nothing
// thrown leaves it; every failure comes back as -1 with the OpenCV call and its own text.

#include "screen/opencv/opencv_api.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// OpenCV 4.6's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include "screen/opencv/decode.hpp"
#include "screen/opencv/match.hpp"

namespace {

using namespace sa::match;

void put_error(char* err, size_t size, const std::string& text) {
    if (err != nullptr && size > 0) std::snprintf(err, size, "%s", text.c_str());
}

std::string exception_text(const std::exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Every call of the interface runs through here, so that no exception crosses the C boundary.
template <typename Body>
int guarded(char* err, size_t err_size, Body&& body) {
    Step step;
    try {
        std::string error;
        if (body(step, error)) return 0;
        put_error(err, err_size, error);
    } catch (const std::exception& e) {
        put_error(err, err_size, std::string(step.name) + ": " + exception_text(e));
    } catch (...) {
        put_error(err, err_size, std::string(step.name) + ": unknown exception");
    }
    return -1;
}

cv::Mat screen_mat(const sa_cv_screen* screen) {
    return cv::Mat(screen->height, screen->width, CV_8UC4, const_cast<unsigned char*>(screen->bgra));
}

// `part_of_screen`: the screen image is an area of the screen, which a template may be larger than
// (it is then not there, and the rest of the screen is searched).
bool check_inputs(const sa_cv_screen* screen, const sa_cv_template* t, sa_cv_match* out, std::string& error,
                  bool part_of_screen = false) {
    if (screen == nullptr || screen->bgra == nullptr || screen->width <= 0 || screen->height <= 0) {
        error = "the screen image is empty";
        return false;
    }
    if (t == nullptr || out == nullptr) {
        error = "no template or no place for the result";
        return false;
    }
    if (!part_of_screen && (t->bgr.cols > screen->width || t->bgr.rows > screen->height)) {
        error = "the template (" + std::to_string(t->bgr.cols) + "x" + std::to_string(t->bgr.rows) +
                ") is larger than the screen (" + std::to_string(screen->width) + "x" + std::to_string(screen->height) +
                ")";
        return false;
    }
    return true;
}

void put_match(sa_cv_match* out, const Best& best, bool found, const sa_cv_template* at) {
    out->found = found ? 1 : 0;
    out->score = best.defined ? best.score : 0;
    out->x = best.defined ? best.at.x : 0;
    out->y = best.defined ? best.at.y : 0;
    out->width = at->bgr.cols;
    out->height = at->bgr.rows;
    out->scale = at->scale;
    out->undecided = 0;
    out->undecided_scale = 0;
    out->needs = {0, 0, 0, 0};
}

sa_cv_template* read_template(const char* path_utf8, char* err, size_t err_size) {
    sa_cv_template* made = nullptr;
    guarded(err, err_size, [&](Step& step, std::string& error) {
        double dpi = 0;
        const cv::Mat image = read_image(path_utf8, step, error, &dpi);
        if (image.empty()) return false;
        auto t = std::make_unique<sa_cv_template>();
        t->bgr = image;
        t->dpi = dpi;
        prepare_template(t.get(), step);
        made = t.release();
        return true;
    });
    return made;
}

void free_template(sa_cv_template* t) { delete t; }

void template_size(const sa_cv_template* t, int* width, int* height) {
    if (width != nullptr) *width = t != nullptr ? t->bgr.cols : 0;
    if (height != nullptr) *height = t != nullptr ? t->bgr.rows : 0;
}

double template_dpi(const sa_cv_template* t) { return t != nullptr ? t->dpi : 0; }

int match_exhaustive(const sa_cv_screen* screen, const sa_cv_template* t, sa_cv_match* out, char* err,
                     size_t err_size) {
    return guarded(err, err_size, [&](Step& step, std::string& error) {
        if (!check_inputs(screen, t, out, error)) return false;
        // OpenCV scores a flat template 1 everywhere, which means nothing.
        const Best best = t->flat ? Best{} : search_full(screen_mat(screen), t, step);
        put_match(out, best, best.defined, t);
        return true;
    });
}

// What a place at a scale other than the expected one must score above the expected scale's best
// to be taken for it: the expected scale is what the resolutions say, and a small template
// resized finds something merely like it, a little better, at many sizes.
constexpr double other_scale_margin = 0.03;

// Scales `a` and `b` lie as far from `expected` (by their ratio), either way.
bool same_distance(double expected, double a, double b) {
    return std::abs(std::abs(std::log(a / expected)) - std::abs(std::log(b / expected))) < 1e-3;
}

// The template at one scale within one area; undefined when it cannot be looked for there.
Best search_at(Screen& area, const sa_cv_template* t, bool whole_screen, double confidence, Step& step) {
    if (t->flat || t->bgr.cols > area.area.width || t->bgr.rows > area.area.height) return {};
    // Over the whole screen (a maximised window's area, or the rest of the screen) every phase
    // costs as much as the rest of the search: a template halved twice or more is correlated at
    // every other pixel at its own size, at half a coarse pixel's steps resized, its places then
    // checked around. Halved once, thin strokes (a link's text) shifted by a pixel lose their
    // shape: every phase.
    if (t->level > 0) {
        const int phase_step = !whole_screen ? 1 : t->scale != 1 ? 1 << (t->level - 1) : t->level >= 2 ? 2 : 1;
        return search_coarse_to_fine(area, t, phase_step, confidence - tie_tolerance, step);
    }
    // Too small for a coarse level: the full search, which over a whole screen is kept for the
    // template's own size, as it takes seconds there.
    if (whole_screen && t->scale != 1) return {};
    Best best = search_full(area.bgra(area.area), t, step);
    best.at += area.area.tl();
    return best;
}

int match_fast(const sa_cv_screen* screen, const sa_cv_template* t, const sa_cv_fast_search* search, sa_cv_match* out,
               char* err, size_t err_size) {
    return guarded(err, err_size, [&](Step& step, std::string& error) {
        if (!check_inputs(screen, t, out, error, search != nullptr && search->part == SA_CV_FIRST_AREA)) return false;
        if (search == nullptr || search->scale_count < 0 || (search->scale_count > 0 && search->scales == nullptr)) {
            error = "no search parameters";
            return false;
        }
        if (search->part != SA_CV_WHOLE && search->part != SA_CV_FIRST_AREA && search->part != SA_CV_REST) {
            error = "no such part of the screen: " + std::to_string(search->part);
            return false;
        }
        const double own = 1;
        const double* scales = search->scale_count > 0 ? search->scales : &own;
        const int scale_count = search->scale_count > 0 ? search->scale_count : 1;
        const cv::Mat bgra = screen_mat(screen);
        const cv::Rect whole(0, 0, bgra.cols, bgra.rows);
        // The areas in turn, and whether each is searched as the whole screen is.
        std::vector<std::pair<cv::Rect, bool>> areas;
        const sa_cv_area& f = search->first;
        const cv::Rect first = cv::Rect(f.x, f.y, std::max(0, f.width), std::max(0, f.height)) & whole;
        if (search->part == SA_CV_FIRST_AREA) {
            areas.push_back({f.width > 0 && f.height > 0 ? first : whole, false});
        } else {
            if (search->part == SA_CV_WHOLE && !first.empty() && first != whole) areas.push_back({first, false});
            areas.push_back({whole, true});
        }
        const int first_scale = search->part == SA_CV_FIRST_AREA ? std::max(0, search->first_scale) : 0;
        Best best;
        const sa_cv_template* best_at = t;
        for (const auto& [a, whole_screen] : areas) {
            Screen area{bgra, a, {}, {}, {}, {}, false, {}};
            if (search->part == SA_CV_FIRST_AREA) {
                area.offset = {search->within.x, search->within.y};
                area.whole = {search->within.width, search->within.height};
            }
            // The first scale is the one expected; the others come in tiers equally far from it
            // (125 % and 80 % of it, say), the nearest first.
            Best expected, other;
            const sa_cv_template *expected_at = t, *other_at = t;
            for (int i = first_scale; i < scale_count;) {
                int end = i + 1;
                if (i > 0)
                    while (end < scale_count && same_distance(scales[0], scales[i], scales[end])) ++end;
                Best tier;
                const sa_cv_template* tier_at = t;
                for (int j = i; j < end; ++j) {
                    if (!(scales[j] > 0)) continue;
                    const sa_cv_template* scaled = at_scale(t, scales[j], step);
                    if (scaled == nullptr) continue;
                    const Best here = search_at(area, scaled, whole_screen, search->confidence, step);
                    if (area.undecided) {
                        put_match(out, Best{}, false, t);
                        out->undecided = 1;
                        // Taken up again from the expected scale when that had a place, which
                        // the others are measured against.
                        out->undecided_scale = expected.defined ? 0 : j;
                        out->needs = {area.needs.x, area.needs.y, area.needs.width, area.needs.height};
                        return true;
                    }
                    if (!here.defined) continue;
                    if (!best.defined || here.score > best.score) best = here, best_at = scaled;
                    if (j == 0) {
                        expected = here, expected_at = scaled;
                        continue;
                    }
                    // Within a tier as places do within one scale: the higher score, of equals
                    // the first.
                    if (!tier.defined || here.score > tier.score + tie_tolerance) tier = here, tier_at = scaled;
                }
                // Another scale wins only by a margin over the expected one's best, and over a
                // nearer scale's winner: a small template resized finds something merely like
                // it, at 0.8 to 0.95, at many sizes, a little better at some than its own.
                if (tier.defined && tier.score >= search->confidence &&
                    (!expected.defined || tier.score >= expected.score + other_scale_margin) &&
                    (!other.defined || tier.score >= other.score + other_scale_margin))
                    other = tier, other_at = tier_at;
                // A match that no other scale could beat by the margin ends the search: at the
                // expected scale, or the best of the others so far. A weaker one is taken only
                // when no farther scale beats it so.
                if (i == 0 && expected.defined && expected.score >= search->confidence &&
                    expected.score >= 1 - other_scale_margin) {
                    put_match(out, expected, true, expected_at);
                    return true;
                }
                if (other.defined && other.score >= 1 - other_scale_margin) break;
                i = end;
            }
            if (other.defined) {
                put_match(out, other, true, other_at);
                return true;
            }
            if (expected.defined && expected.score >= search->confidence) {
                put_match(out, expected, true, expected_at);
                return true;
            }
        }
        put_match(out, best, false, best_at);
        return true;
    });
}

int prepare_scales(const sa_cv_template* t, const double* scales, int scale_count, char* err, size_t err_size) {
    return guarded(err, err_size, [&](Step& step, std::string& error) {
        if (t == nullptr || scale_count < 0 || (scale_count > 0 && scales == nullptr)) {
            error = "no template or no scales";
            return false;
        }
        for (int i = 0; i < scale_count; ++i)
            if (scales[i] > 0) at_scale(t, scales[i], step);
        return true;
    });
}

constexpr sa_cv_api api = {
    SA_OPENCV_API_VERSION, read_template,    free_template, template_size,
    template_dpi,          match_exhaustive, match_fast,    prepare_scales,
};

}  // namespace

extern "C" SA_OPENCV_EXPORT const sa_cv_api* sa_opencv_api(void) {
    // The program reports what fails itself; OpenCV's warnings (about a file it cannot read, say)
    // would only add lines on a standard error nobody reads.
    try {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    } catch (...) {}
    return &api;
}
