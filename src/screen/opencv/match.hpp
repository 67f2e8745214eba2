// What the image module's searches share: the template record, the scores' conventions and
// the steps named in error messages. Internal to the module.
#pragma once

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
};

namespace sa::match {

// The reference: colour, every window, at full resolution.
Best search_full(const cv::Mat& bgra, const sa_cv_template* t, Step& step);

// Makes the template's coarse phases at the deepest level it is fit for (none: level 0).
void prepare_coarse(sa_cv_template* t, Step& step);

// The fast search: coarse to fine in grey, scored at full resolution in colour.
Best search_coarse_to_fine(const cv::Mat& bgra, const sa_cv_template* t, Step& step);

// Among the windows scored within rounding of `best`, the one the full search would report.
Best settle_ties(const cv::Mat& bgra, const sa_cv_template* t, const std::vector<Region>& regions, const Best& best,
                 Step& step);

}  // namespace sa::match
