// What the image module's searches share: the template record, the scores' conventions and
// the steps named in error messages. Internal to the module.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

// OpenCV 4.6's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include "screen/opencv/opencv_api.h"

namespace sa::match {

// Below every TM_CCOEFF_NORMED value: what undefined scores are set to so that they never win.
constexpr float undefined_score = -2.0f;

// The template seen from one of the grid positions of a coarse level: its coarse grid starts
// `offset` full-resolution pixels into the template. Wherever the template lies on the screen,
// one phase lines up with the screen's coarse grid exactly, so that a template cut from the
// screen scores as high at the coarse level as at full resolution.
struct Phase {
    cv::Point offset;       // full-resolution pixels into the template where its coarse grid starts
    cv::Mat whole;          // the grey template from there, halved, less its mean (CV_32F)
    double whole_norm = 0;  // square root of the sum of its squares
    cv::Point part;         // top-left corner of `kernel` in `whole`, in coarse pixels
    cv::Mat kernel;         // the part the screen is searched with first, less its own mean
    double kernel_norm = 0;
};

// The OpenCV call under way, named in the message when it throws.
struct Step {
    const char* name = "";
};

// body(i, step) for each i in [0, n), on OpenCV's workers: for work whose parts are independent of
// each other, so that the result is the same whatever runs where. The first exception is thrown
// again here, with the step it came from.
template <typename Body>
void each_in_parallel(int n, Step& step, Body&& body) {
    std::mutex guard;
    std::exception_ptr failed;
    const char* failed_at = "";
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            Step own;
            try {
                body(i, own);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(guard);
                if (!failed) failed = std::current_exception(), failed_at = own.name;
            }
        }
    });
    if (failed) {
        step.name = failed_at;
        std::rethrow_exception(failed);
    }
}

struct Best {
    bool defined = false;
    double score = 0;
    cv::Point at;
};

// The windows (template-sized, full resolution, colour) scored around one candidate.
struct Region {
    cv::Point origin;
    cv::Mat scores;
};

// What the coarse correlation divides by, for one kernel size at one level: 1 / the root of
// each window's summed squared deviations, 0 for a flat window, by window position; and for each
// band of rows the first and last column where some window is not flat (last -1: none is).
struct WindowNorms {
    cv::Mat inverse;
    std::vector<std::pair<int, int>> columns;
};

// The part of the screen a search looks at, and its grey pyramid, made once for all the scales
// and templates searched there.
struct Screen {
    const cv::Mat& bgra;            // the whole screen, or a part of it: every score is taken there
    cv::Rect area;                  // where the template may lie
    std::map<int, cv::Mat> coarse;  // the area in grey, halved `level` times, by level
    // By level, then kernel width and height: the scales of a template share most of them.
    std::map<std::tuple<int, int, int>, WindowNorms> norms;
    // Where `bgra` lies on the whole screen, and the whole screen's size: ties are settled on
    // the whole screen's tiles. Empty: `bgra` is the whole screen.
    cv::Point offset;
    cv::Size whole;
    // Set when a tie could not be settled, as its tiles reach beyond `bgra`, with the whole
    // screen's pixels the tiles need.
    bool undecided = false;
    cv::Rect needs;
};

cv::Mat halve(const cv::Mat& image, Step& step);

// Every pixel the same in every channel.
bool is_flat(const cv::Mat& image);

// NaN or infinity (degenerate windows) never count.
void patch_scores(cv::Mat& scores);

// The best defined score of `scores` (the template over `image`) and its place, the first in
// row-major order among equals as minMaxLoc gives it.
Best best_defined(cv::Mat& scores, const cv::Mat& image, cv::Size templ, Step& step);

}  // namespace sa::match

struct sa_cv_template {
    cv::Mat bgr;         // 8-bit, 3 channels, as imread gave it
    bool flat = false;   // every pixel the same in every channel: no score is defined
    double sum[3] = {};  // of each channel's values
    double sqdev = 0;    // summed squared deviations from each channel's mean, over the channels
    // The deepest coarse level (halvings) the template is fit for, 0 for none, and its phases,
    // all with one kernel size.
    int level = 0;
    std::vector<sa::match::Phase> phases;
    double dpi = 0;    // what the file records, 0 for nothing
    double scale = 1;  // of this copy against the file's pixels
    // The template resized to other scales, made the first time each is looked for.
    mutable std::vector<std::unique_ptr<sa_cv_template>> scaled;
};

namespace sa::match {

// The reference: colour, every window, at full resolution.
Best search_full(const cv::Mat& bgra, const sa_cv_template* t, Step& step);

// Fills in what the searches use of a template from its pixels: flatness, sums, coarse phases.
void prepare_template(sa_cv_template* t, Step& step);

// Makes the template's coarse phases at the deepest level it is fit for (none: level 0).
void prepare_coarse(sa_cv_template* t, Step& step);

// The template resized to `scale` (kept in it), or null when it would be smaller than a few
// pixels.
const sa_cv_template* at_scale(const sa_cv_template* t, double scale, Step& step);

// The fast search within the screen's area: coarse to fine in grey, scored at full resolution
// in colour. `phase_step` 1 correlates every phase, so that a template cut from the screen
// scores at the coarse level as at full resolution; a larger step only the phases whose offsets
// are its multiples, a fraction of the cost, for a template resized, which no phase fits exactly.
// Ties are settled (settle_ties) only for a best score of at least `settle_from`.
Best search_coarse_to_fine(Screen& screen, const sa_cv_template* t, int phase_step, double settle_from, Step& step);

// Scores this close are told apart by recomputing them as the full search does.
constexpr double tie_tolerance = 1e-4;

// Among the windows scored within rounding of `best`, the one the full search would report; when
// that needs pixels beyond the screen's image, `best` as it is, with `undecided` set.
Best settle_ties(Screen& screen, const sa_cv_template* t, const std::vector<Region>& regions, const Best& best,
                 Step& step);

}  // namespace sa::match
