// The exhaustive search, and the score conventions both searches keep: undefined scores (flat
// windows, NaN) never win, and ties go to the first place in row-major order.
#include <cmath>
#include <cstring>

#include "screen/opencv/match.hpp"

namespace sa::match {

namespace {

// Sets to undefined the scores of the windows of `image` (template-sized) whose pixels are all
// the same, as their score is undefined: OpenCV gives them 0. Counts unequal neighbours with
// integral images, which stays exact whatever the window's size.
void drop_flat_windows(const cv::Mat& image, cv::Size templ, cv::Mat& scores, Step& step) {
    const int w = image.cols, h = image.rows;
    const int pixel = static_cast<int>(image.elemSize());
    cv::Mat right(h, w, CV_8U, cv::Scalar(0));  // differs from the pixel to its right
    cv::Mat below(h, w, CV_8U, cv::Scalar(0));  // differs from the pixel below it
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = image.ptr(y);
        const unsigned char* next = y + 1 < h ? image.ptr(y + 1) : nullptr;
        unsigned char* r = right.ptr(y);
        unsigned char* b = below.ptr(y);
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = row + x * pixel;
            if (x + 1 < w) r[x] = std::memcmp(p, p + pixel, pixel) != 0;
            if (next != nullptr) b[x] = std::memcmp(p, next + x * pixel, pixel) != 0;
        }
    }
    cv::Mat right_sum, below_sum;
    step.name = "integral";
    cv::integral(right, right_sum, CV_32S);
    cv::integral(below, below_sum, CV_32S);
    auto box = [](const cv::Mat& sum, int x0, int y0, int x1, int y1) {
        return sum.at<int>(y1, x1) - sum.at<int>(y0, x1) - sum.at<int>(y1, x0) + sum.at<int>(y0, x0);
    };
    for (int y = 0; y < scores.rows; ++y) {
        float* row = scores.ptr<float>(y);
        for (int x = 0; x < scores.cols; ++x) {
            if (box(right_sum, x, y, x + templ.width - 1, y + templ.height) == 0 &&
                box(below_sum, x, y, x + templ.width, y + templ.height - 1) == 0)
                row[x] = undefined_score;
        }
    }
}

}  // namespace

cv::Mat halve(const cv::Mat& image, Step& step) {
    // Even sides make the scale exactly 2, which OpenCV's area resize has a fast path for.
    const cv::Mat even = image(cv::Rect(0, 0, image.cols & ~1, image.rows & ~1));
    cv::Mat half;
    step.name = "resize";
    cv::resize(even, half, cv::Size(even.cols / 2, even.rows / 2), 0, 0, cv::INTER_AREA);
    return half;
}

bool is_flat(const cv::Mat& image) {
    const size_t row_bytes = image.cols * image.elemSize();
    const size_t pixel = image.elemSize();
    const unsigned char* first = image.ptr(0);
    for (int y = 0; y < image.rows; ++y) {
        const unsigned char* row = image.ptr(y);
        for (size_t i = 0; i < row_bytes; ++i)
            if (row[i] != first[i % pixel]) return false;
    }
    return true;
}

void patch_scores(cv::Mat& scores) {
    for (int y = 0; y < scores.rows; ++y) {
        float* row = scores.ptr<float>(y);
        for (int x = 0; x < scores.cols; ++x)
            if (!std::isfinite(row[x])) row[x] = undefined_score;
    }
}

Best best_defined(cv::Mat& scores, const cv::Mat& image, cv::Size templ, Step& step) {
    patch_scores(scores);
    Best best;
    step.name = "minMaxLoc";
    cv::minMaxLoc(scores, nullptr, &best.score, nullptr, &best.at);
    // Flat windows score 0, so one can be the best only when nothing scores above 0.
    if (best.score <= 0) {
        drop_flat_windows(image, templ, scores, step);
        step.name = "minMaxLoc";
        cv::minMaxLoc(scores, nullptr, &best.score, nullptr, &best.at);
    }
    best.defined = best.score > undefined_score;
    return best;
}

Best search_full(const cv::Mat& bgra, const sa_cv_template* t, Step& step) {
    cv::Mat bgr, scores;
    step.name = "cvtColor";
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    step.name = "matchTemplate";
    cv::matchTemplate(bgr, t->bgr, scores, cv::TM_CCOEFF_NORMED);
    return best_defined(scores, bgr, t->bgr.size(), step);
}

}  // namespace sa::match
