// The image-matching module: OpenCV behind the plain C interface of opencv_api.h. Nothing
// thrown leaves it; every failure comes back as -1 with the OpenCV call and its own text.

#include "screen/opencv/opencv_api.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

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

bool check_inputs(const sa_cv_screen* screen, const sa_cv_template* t, sa_cv_match* out, std::string& error) {
    if (screen == nullptr || screen->bgra == nullptr || screen->width <= 0 || screen->height <= 0) {
        error = "the screen image is empty";
        return false;
    }
    if (t == nullptr || out == nullptr) {
        error = "no template or no place for the result";
        return false;
    }
    if (t->bgr.cols > screen->width || t->bgr.rows > screen->height) {
        error = "the template (" + std::to_string(t->bgr.cols) + "x" + std::to_string(t->bgr.rows) +
                ") is larger than the screen (" + std::to_string(screen->width) + "x" + std::to_string(screen->height) +
                ")";
        return false;
    }
    return true;
}

void put_match(sa_cv_match* out, const Best& best, bool found) {
    out->found = found ? 1 : 0;
    out->score = best.defined ? best.score : 0;
    out->x = best.defined ? best.at.x : 0;
    out->y = best.defined ? best.at.y : 0;
}

sa_cv_template* read_template(const char* path_utf8, char* err, size_t err_size) {
    sa_cv_template* made = nullptr;
    guarded(err, err_size, [&](Step& step, std::string& error) {
        const cv::Mat image = read_image(path_utf8, step, error);
        if (image.empty()) return false;
        auto t = std::make_unique<sa_cv_template>();
        t->bgr = image;
        t->flat = is_flat(image);
        std::int64_t sum[3] = {}, sqsum[3] = {};
        for (int y = 0; y < image.rows; ++y) {
            const unsigned char* p = image.ptr(y);
            for (int x = 0; x < image.cols * 3; x += 3)
                for (int c = 0; c < 3; ++c) sum[c] += p[x + c], sqsum[c] += p[x + c] * p[x + c];
        }
        for (int c = 0; c < 3; ++c) {
            t->sum[c] = static_cast<double>(sum[c]);
            t->sqdev += sqsum[c] - t->sum[c] * t->sum[c] / static_cast<double>(image.total());
        }
        prepare_coarse(t.get(), step);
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

int match_exhaustive(const sa_cv_screen* screen, const sa_cv_template* t, sa_cv_match* out, char* err,
                     size_t err_size) {
    return guarded(err, err_size, [&](Step& step, std::string& error) {
        if (!check_inputs(screen, t, out, error)) return false;
        // OpenCV scores a flat template 1 everywhere, which means nothing.
        const Best best = t->flat ? Best{} : search_full(screen_mat(screen), t, step);
        put_match(out, best, best.defined);
        return true;
    });
}

int match_fast(const sa_cv_screen* screen, const sa_cv_template* t, double confidence, sa_cv_match* out, char* err,
               size_t err_size) {
    return guarded(err, err_size, [&](Step& step, std::string& error) {
        if (!check_inputs(screen, t, out, error)) return false;
        Best best;
        if (!t->flat) {
            const cv::Mat bgra = screen_mat(screen);
            best = t->level == 0 ? search_full(bgra, t, step) : search_coarse_to_fine(bgra, t, step);
        }
        put_match(out, best, best.defined && best.score >= confidence);
        return true;
    });
}

constexpr sa_cv_api api = {
    SA_OPENCV_API_VERSION, read_template, free_template, template_size, match_exhaustive, match_fast,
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
