// The image-matching module: OpenCV behind the plain C interface of opencv_api.h. Nothing
// thrown leaves it; every failure comes back as -1 with the OpenCV call and its own text.

#include "screen/opencv/opencv_api.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// OpenCV 4.6's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

namespace {

// Coarse levels are halvings of the full image; the deepest keeps the template at least this
// many pixels across, below which grey correlation stops telling places apart.
constexpr int min_coarse_side = 8;
constexpr int max_level = 4;
// A coarse template with less grey contrast than this has lost its shape (a colour-only
// pattern, a fine checkerboard): a shallower level, or the full-resolution search, is used.
constexpr double min_coarse_stddev = 2.0;
// The coarse search correlates every phase of the template (see Phase), which costs the
// screen's full-resolution area times the kernel's, whatever the level: the kernel is the part
// of the coarse template that tells places apart best (see best_part) within this area. (OpenCV's
// filter2D correlates such kernels directly; from an area of 130 on it goes through DFTs.)
constexpr int max_kernel_area = 64;
// Coarse rows a working image covers at a time.
constexpr int band_rows = 64;
// Best kernel positions kept over all phases; places the template is then checked at, at full
// resolution; distinct places scored all around.
constexpr int max_peaks = 1024;
constexpr int checked_places = 128;
constexpr int candidates = 10;
// Below every TM_CCOEFF_NORMED value: what undefined scores are set to so that they never win.
constexpr float undefined_score = -2.0f;
// Scores this close are told apart by recomputing them as the full search does (see
// FullSearchScores): rounding differs between the two ways of computing them.
constexpr double tie_tolerance = 1e-4;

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

}  // namespace

struct sa_cv_template {
    cv::Mat bgr;        // 8-bit, 3 channels, as imread gave it
    bool flat = false;  // every pixel the same in every channel: no score is defined
    double sum[3] = {};  // of each channel's values
    double sqdev = 0;    // summed squared deviations from each channel's mean, over the channels
    // The deepest coarse level (halvings) the template is fit for, 0 for none, and its phases,
    // all with one kernel size.
    int level = 0;
    std::vector<Phase> phases;
};

namespace {

// The OpenCV call under way, named in the message when it throws.
struct Step {
    const char* name = "";
};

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

// NaN or infinity (degenerate windows) never count.
void patch_scores(cv::Mat& scores) {
    for (int y = 0; y < scores.rows; ++y) {
        float* row = scores.ptr<float>(y);
        for (int x = 0; x < scores.cols; ++x)
            if (!std::isfinite(row[x])) row[x] = undefined_score;
    }
}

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

struct Best {
    bool defined = false;
    double score = 0;
    cv::Point at;
};

// The best defined score of `scores` (the template over `image`) and its place, the first in
// row-major order among equals as minMaxLoc gives it.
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
                ") is larger than the screen (" + std::to_string(screen->width) + "x" +
                std::to_string(screen->height) + ")";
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

// The reference: colour, every window, at full resolution.
Best search_full(const cv::Mat& bgra, const sa_cv_template* t, Step& step) {
    cv::Mat bgr, scores;
    step.name = "cvtColor";
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    step.name = "matchTemplate";
    cv::matchTemplate(bgr, t->bgr, scores, cv::TM_CCOEFF_NORMED);
    return best_defined(scores, bgr, t->bgr.size(), step);
}

// Where a kernel of `size` inside the coarse template tells places apart best: the most
// gradient in its weaker direction (the smaller eigenvalue of the structure tensor), so that it
// is not a stretch of line or edge that matches all along itself; then the most contrast.
cv::Point best_part(const cv::Mat& coarse, cv::Size size) {
    cv::Point best;
    double best_corner = -1, best_var = -1;
    for (int v = 0; v + size.height <= coarse.rows; ++v)
        for (int u = 0; u + size.width <= coarse.cols; ++u) {
            double xx = 0, yy = 0, xy = 0, s = 0, q = 0;
            for (int y = v; y < v + size.height; ++y) {
                const float* row = coarse.ptr<float>(y);
                const float* next = y + 1 < v + size.height ? coarse.ptr<float>(y + 1) : nullptr;
                for (int x = u; x < u + size.width; ++x) {
                    s += row[x], q += double(row[x]) * row[x];
                    const double gx = x + 1 < u + size.width ? row[x + 1] - row[x] : 0;
                    const double gy = next != nullptr ? next[x] - row[x] : 0;
                    xx += gx * gx, yy += gy * gy, xy += gx * gy;
                }
            }
            const double corner = (xx + yy) / 2 - std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
            const double var = q - s * s / size.area();
            if (corner > best_corner + 1e-9 || (corner > best_corner - 1e-9 && var > best_var))
                best_corner = corner, best_var = var, best = {u, v};
        }
    return best;
}

cv::Mat less_mean(const cv::Mat& image) {
    cv::Mat out = image - cv::mean(image);
    return out;
}

// The phases of the grey template at `level`, or none when it is too small or too plain there.
std::vector<Phase> make_phases(const cv::Mat& grey, int level, Step& step) {
    const int scale = 1 << level;
    std::vector<cv::Mat> coarse;
    for (int oy = 0; oy < scale; ++oy)
        for (int ox = 0; ox < scale; ++ox) {
            cv::Mat g = grey(cv::Rect(ox, oy, grey.cols - ox, grey.rows - oy));
            for (int l = 0; l < level; ++l) g = halve(g, step);
            cv::Mat f;
            step.name = "convertTo";
            g.convertTo(f, CV_32F);
            coarse.push_back(f);
        }
    if (std::min(coarse[0].cols, coarse[0].rows) < min_coarse_side) return {};
    // One kernel size for every phase, so that the screen's window statistics serve them all.
    int kw = coarse[0].cols, kh = coarse[0].rows;
    for (const cv::Mat& g : coarse) kw = std::min(kw, g.cols), kh = std::min(kh, g.rows);
    while (kw * kh > max_kernel_area) (kw >= kh ? kw : kh) -= 1;

    std::vector<Phase> phases;
    for (size_t i = 0; i < coarse.size(); ++i) {
        Phase phase;
        phase.offset = {static_cast<int>(i) % scale, static_cast<int>(i) / scale};
        phase.part = best_part(coarse[i], {kw, kh});
        phase.kernel = less_mean(coarse[i](cv::Rect(phase.part, cv::Size(kw, kh))));
        phase.kernel_norm = cv::norm(phase.kernel);
        // A phase can lose what little detail the template has at its edge; the others serve.
        if (phase.kernel_norm < min_coarse_stddev * std::sqrt(kw * kh)) continue;
        phase.whole = less_mean(coarse[i]);
        phase.whole_norm = cv::norm(phase.whole);
        phases.push_back(phase);
    }
    return phases;
}

struct Peak {
    float score;
    cv::Point at;  // the template's top-left corner, in screen pixels
};

// Higher first; among equals, row-major order, as minMaxLoc scans.
bool before(const Peak& a, const Peak& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.at.y != b.at.y ? a.at.y < b.at.y : a.at.x < b.at.x;
}

// The screen in grey, halved `level` times, made a band of rows at a time: no full-resolution
// grey copy, tens of MiB on a large screen, each page of it faulted in fresh.
cv::Mat coarse_grey(const cv::Mat& bgra, int level, Step& step) {
    const int scale = 1 << level;
    cv::Mat out(bgra.rows >> level, bgra.cols >> level, CV_8U);
    cv::Mat grey;
    for (int y = 0; y < out.rows; y += band_rows) {
        const int rows = std::min(band_rows, out.rows - y);
        step.name = "cvtColor";
        cv::cvtColor(bgra(cv::Rect(0, y * scale, out.cols * scale, rows * scale)), grey, cv::COLOR_BGRA2GRAY);
        cv::Mat g = grey;
        for (int l = 0; l < level; ++l) g = halve(g, step);
        g.copyTo(out.rowRange(y, y + rows));
    }
    return out;
}

// The best kernel positions of each phase on the coarse screen: the best normalised correlation
// in each 2x2 block of positions, the best `per_phase` of those. Bands of rows again keep the
// working images small.
std::vector<std::vector<Peak>> kernel_peaks(const cv::Mat& coarse, const std::vector<Phase>& phases,
                                            int per_phase, Step& step) {
    const cv::Size k = phases[0].kernel.size();
    const int out_rows = coarse.rows - k.height + 1, out_cols = coarse.cols - k.width + 1;
    std::vector<std::vector<Peak>> heaps(phases.size());
    auto worse = [](const Peak& a, const Peak& b) { return before(a, b); };  // the worst on top
    auto keep = [&](std::vector<Peak>& heap, const Peak& p) {
        if (static_cast<int>(heap.size()) < per_phase) {
            heap.push_back(p);
            std::push_heap(heap.begin(), heap.end(), worse);
        } else if (before(p, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), worse);
            heap.back() = p;
            std::push_heap(heap.begin(), heap.end(), worse);
        }
    };
    cv::Mat band, sum, sqsum, num;
    cv::Mat scales(band_rows, out_cols, CV_32F);
    std::vector<float> upper(out_cols), lower(out_cols);
    const double n = static_cast<double>(k.area());
    for (int y0 = 0; y0 < out_rows; y0 += band_rows) {
        const int rows = std::min(band_rows, out_rows - y0);
        const cv::Mat in = coarse.rowRange(y0, y0 + rows + k.height - 1);
        step.name = "convertTo";
        in.convertTo(band, CV_32F);
        step.name = "integral";
        cv::integral(in, sum, sqsum, CV_32S, CV_64F);
        // 1 / the root of each window's summed squared deviations; 0 for a flat window, which has
        // no score. Exact for integers, so that only flat windows give 0.
        for (int y = 0; y < rows; ++y) {
            const int* s0 = sum.ptr<int>(y);
            const int* s1 = sum.ptr<int>(y + k.height);
            const double* q0 = sqsum.ptr<double>(y);
            const double* q1 = sqsum.ptr<double>(y + k.height);
            float* out = scales.ptr<float>(y);
            for (int x = 0; x < out_cols; ++x) {
                const double s = s1[x + k.width] - s1[x] - s0[x + k.width] + s0[x];
                const double q = q1[x + k.width] - q1[x] - q0[x + k.width] + q0[x];
                const double ssd = q - s * s / n;
                out[x] = ssd < 0.5 ? 0.0f : static_cast<float>(1.0 / std::sqrt(ssd));
            }
        }
        for (size_t i = 0; i < phases.size(); ++i) {
            step.name = "filter2D";
            cv::filter2D(band, num, CV_32F, phases[i].kernel, cv::Point(0, 0), 0, cv::BORDER_CONSTANT);
            const float inv_norm = static_cast<float>(1.0 / phases[i].kernel_norm);
            auto score_row = [&](int y, std::vector<float>& out) {
                const float* nr = num.ptr<float>(y);
                const float* sc = scales.ptr<float>(y);
                for (int x = 0; x < out_cols; ++x) out[x] = sc[x] != 0.0f ? nr[x] * sc[x] * inv_norm : undefined_score;
            };
            std::vector<Peak>& heap = heaps[i];
            for (int b0 = 0; b0 < rows; b0 += 2) {
                const int b1 = std::min(b0 + 1, rows - 1);
                score_row(b0, upper);
                score_row(b1, lower);
                // Most blocks cannot enter a full heap: only those that can are looked at closely.
                float bar = static_cast<int>(heap.size()) < per_phase ? undefined_score : heap.front().score;
                for (int x = 0; x < out_cols; x += 2) {
                    const int x1 = std::min(x + 1, out_cols - 1);
                    const float best = std::max(std::max(upper[x], upper[x1]), std::max(lower[x], lower[x1]));
                    if (best <= bar) continue;
                    const Peak block = upper[x] == best    ? Peak{best, {x, y0 + b0}}
                                       : upper[x1] == best ? Peak{best, {x1, y0 + b0}}
                                       : lower[x] == best  ? Peak{best, {x, y0 + b1}}
                                                           : Peak{best, {x1, y0 + b1}};
                    keep(heap, block);
                    if (static_cast<int>(heap.size()) == per_phase) bar = heap.front().score;
                }
            }
        }
    }
    return heaps;
}

// Normalised correlation of a phase's whole coarse template with the coarse screen at `at`;
// undefined for a flat window.
float whole_score(const cv::Mat& coarse, const Phase& phase, cv::Point at) {
    double s = 0, q = 0, d = 0;
    for (int y = 0; y < phase.whole.rows; ++y) {
        const unsigned char* c = coarse.ptr(at.y + y) + at.x;
        const float* w = phase.whole.ptr<float>(y);
        for (int x = 0; x < phase.whole.cols; ++x) s += c[x], q += c[x] * c[x], d += w[x] * c[x];
    }
    const double ssd = q - s * s / phase.whole.total();
    return ssd < 0.5 ? undefined_score : static_cast<float>(d / (std::sqrt(ssd) * phase.whole_norm));
}

// TM_CCOEFF_NORMED of the colour template at one place, from exact integer sums; undefined for
// a flat window.
float place_score(const cv::Mat& bgra, const sa_cv_template* t, cv::Point at) {
    std::int64_t sp[3] = {}, spp[3] = {}, spt[3] = {};
    for (int y = 0; y < t->bgr.rows; ++y) {
        const unsigned char* p = bgra.ptr(at.y + y) + at.x * 4;
        const unsigned char* q = t->bgr.ptr(y);
        std::uint32_t row_p[3] = {}, row_pp[3] = {}, row_pt[3] = {};  // a row cannot overflow these
        for (int x = 0; x < t->bgr.cols; ++x, p += 4, q += 3)
            for (int c = 0; c < 3; ++c) row_p[c] += p[c], row_pp[c] += p[c] * p[c], row_pt[c] += p[c] * q[c];
        for (int c = 0; c < 3; ++c) sp[c] += row_p[c], spp[c] += row_pp[c], spt[c] += row_pt[c];
    }
    const double n = static_cast<double>(t->bgr.total());
    double num = 0, var = 0;
    for (int c = 0; c < 3; ++c) {
        num += spt[c] - sp[c] * t->sum[c] / n;
        var += spp[c] - static_cast<double>(sp[c]) * sp[c] / n;
    }
    return var < 0.5 ? undefined_score : static_cast<float>(num / std::sqrt(var * t->sqdev));
}

// The windows (template-sized, full resolution, colour) scored around one candidate.
struct Region {
    cv::Point origin;
    cv::Mat scores;
};

// Scores windows exactly as the full search computes them. matchTemplate splits its result into
// tiles, each correlated by one DFT of the pixels under it (zeros beyond the image); correlating
// the same tile alone repeats that arithmetic to the bit, so that near-equal places are told
// apart as the full search tells them apart. The tile size is the one OpenCV 4's crossCorr
// picks; were it to change, only the choice among places within rounding of each other would.
class FullSearchScores {
public:
    FullSearchScores(const cv::Mat& bgra, const cv::Mat& templ) : bgra_(bgra), templ_(templ) {
        tile_ = {tile_side(bgra.cols - templ.cols + 1, templ.cols), tile_side(bgra.rows - templ.rows + 1, templ.rows)};
    }

    float at(cv::Point p, Step& step) {
        const cv::Point origin(p.x / tile_.width * tile_.width, p.y / tile_.height * tile_.height);
        const Region* tile = nullptr;
        for (const Region& r : tiles_)
            if (r.origin == origin) tile = &r;
        if (tile == nullptr) tile = &compute(origin, step);
        return tile->scores.at<float>(p - origin);
    }

private:
    static int tile_side(int result, int templ) {
        int side = std::max(cvRound(templ * 4.5), 256 - templ + 1);
        side = std::min(side, result);
        const int dft = std::max(cv::getOptimalDFTSize(side + templ - 1), 2);
        return std::min(dft - templ + 1, result);
    }

    const Region& compute(cv::Point origin, Step& step) {
        cv::Mat pixels(tile_.height + templ_.rows - 1, tile_.width + templ_.cols - 1, CV_8UC3, cv::Scalar::all(0));
        const cv::Rect have(origin, cv::Size(std::min(pixels.cols, bgra_.cols - origin.x),
                                             std::min(pixels.rows, bgra_.rows - origin.y)));
        cv::Mat inside = pixels(cv::Rect(cv::Point(0, 0), have.size()));
        step.name = "cvtColor";
        cv::cvtColor(bgra_(have), inside, cv::COLOR_BGRA2BGR);
        Region r{origin, {}};
        step.name = "matchTemplate";
        cv::matchTemplate(pixels, templ_, r.scores, cv::TM_CCOEFF_NORMED);
        patch_scores(r.scores);
        tiles_.push_back(std::move(r));
        return tiles_.back();
    }

    const cv::Mat& bgra_;
    const cv::Mat& templ_;
    cv::Size tile_;
    std::vector<Region> tiles_;
};

bool window_is_flat(const cv::Mat& bgra, cv::Rect window) {
    cv::Mat bgr;
    cv::cvtColor(bgra(window), bgr, cv::COLOR_BGRA2BGR);
    return is_flat(bgr);
}

// Among the windows scored within rounding of the best, the one the full search would report.
Best settle_ties(const cv::Mat& bgra, const sa_cv_template* t, const std::vector<Region>& regions, const Best& best,
                 Step& step) {
    std::vector<cv::Point> close;
    for (const Region& r : regions)
        for (int y = 0; y < r.scores.rows; ++y) {
            const float* row = r.scores.ptr<float>(y);
            for (int x = 0; x < r.scores.cols; ++x)
                if (row[x] > undefined_score && row[x] >= best.score - tie_tolerance) close.push_back(r.origin + cv::Point(x, y));
        }
    std::sort(close.begin(), close.end(), [](cv::Point a, cv::Point b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    close.erase(std::unique(close.begin(), close.end()), close.end());
    if (close.size() < 2) return best;

    FullSearchScores full(bgra, t->bgr);
    Best settled;
    for (const cv::Point p : close) {
        const float score = full.at(p, step);
        // OpenCV scores flat windows 0; they have no score.
        if (score <= undefined_score || (score == 0.0f && window_is_flat(bgra, cv::Rect(p, t->bgr.size())))) continue;
        if (!settled.defined || score > settled.score) settled = {true, score, p};
    }
    return settled.defined ? settled : best;
}

Best search_coarse_to_fine(const cv::Mat& bgra, const sa_cv_template* t, Step& step) {
    const std::vector<Phase>& phases = t->phases;
    const int level = t->level;
    const int scale = 1 << level;
    const cv::Size templ = t->bgr.size();
    const cv::Size limit(bgra.cols - templ.width, bgra.rows - templ.height);

    const cv::Mat coarse = coarse_grey(bgra, level, step);
    const int per_phase = std::clamp(max_peaks / static_cast<int>(phases.size()), 8, 64);
    const std::vector<std::vector<Peak>> heaps = kernel_peaks(coarse, phases, per_phase, step);

    // The whole coarse template sorts out places that match only its kernel...
    std::vector<Peak> peaks;
    const cv::Rect inside(0, 0, coarse.cols, coarse.rows);
    for (size_t i = 0; i < phases.size(); ++i)
        for (const Peak& p : heaps[i]) {
            const cv::Rect whole(p.at - phases[i].part, phases[i].whole.size());
            const float score = (whole & inside) == whole ? whole_score(coarse, phases[i], whole.tl()) : p.score;
            if (score <= undefined_score) continue;
            peaks.push_back({score, {std::clamp(whole.x * scale - phases[i].offset.x, 0, limit.width),
                                     std::clamp(whole.y * scale - phases[i].offset.y, 0, limit.height)}});
        }
    std::sort(peaks.begin(), peaks.end(), before);

    // ...and the template itself at full resolution, at the one place its phase puts it, those
    // that the coarse screen cannot tell apart: a plain edge looks the same all along itself.
    std::vector<Peak> placed;
    std::vector<cv::Point> seen;
    for (const Peak& p : peaks) {
        if (static_cast<int>(seen.size()) == checked_places) break;
        if (std::find(seen.begin(), seen.end(), p.at) != seen.end()) continue;
        seen.push_back(p.at);
        const float score = place_score(bgra, t, p.at);
        if (score > undefined_score) placed.push_back({score, p.at});
    }
    std::sort(placed.begin(), placed.end(), before);

    // Distinct places, none inside another's region (a coarse pixel each way), are scored all
    // around at full resolution.
    std::vector<cv::Point> chosen;
    for (const Peak& p : placed) {
        if (static_cast<int>(chosen.size()) == candidates) break;
        const bool covered = std::any_of(chosen.begin(), chosen.end(), [&](cv::Point c) {
            return std::abs(c.x - p.at.x) <= scale && std::abs(c.y - p.at.y) <= scale;
        });
        if (!covered) chosen.push_back(p.at);
    }
    Best best;
    std::vector<Region> regions;
    for (const cv::Point c : chosen) {
        const cv::Point from(std::max(0, c.x - scale), std::max(0, c.y - scale));
        const cv::Point to(std::min(limit.width, c.x + scale), std::min(limit.height, c.y + scale));
        cv::Mat region;
        step.name = "cvtColor";
        cv::cvtColor(bgra(cv::Rect(from, cv::Size(to.x - from.x + templ.width, to.y - from.y + templ.height))), region,
                     cv::COLOR_BGRA2BGR);
        Region r{from, {}};
        step.name = "matchTemplate";
        cv::matchTemplate(region, t->bgr, r.scores, cv::TM_CCOEFF_NORMED);
        Best here = best_defined(r.scores, region, templ, step);
        here.at += from;
        if (here.defined && (!best.defined || before({float(here.score), here.at}, {float(best.score), best.at})))
            best = here;
        regions.push_back(std::move(r));
    }
    return best.defined ? settle_ties(bgra, t, regions, best, step) : best;
}

sa_cv_template* read_template(const char* path_utf8) {
    if (path_utf8 == nullptr) return nullptr;
    try {
        // Read as bytes through the path's own encoding and decoded in imread's default mode:
        // on Windows imread takes only the ANSI code page, so a Cyrillic path would not open.
        std::ifstream in(std::filesystem::path(reinterpret_cast<const char8_t*>(path_utf8)), std::ios::binary);
        if (!in) return nullptr;
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) return nullptr;
        cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        if (image.empty() || image.type() != CV_8UC3) return nullptr;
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
        Step step;
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        for (int level = max_level; level >= 1 && t->phases.empty(); --level) {
            if (std::min(grey.cols, grey.rows) >> level < min_coarse_side) continue;
            t->phases = make_phases(grey, level, step);
            t->level = t->phases.empty() ? 0 : level;
        }
        return t.release();
    } catch (...) {
        // A file OpenCV cannot decode is the same to the caller as a missing one.
        return nullptr;
    }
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

int match_fast(const sa_cv_screen* screen, const sa_cv_template* t, double confidence, sa_cv_match* out,
               char* err, size_t err_size) {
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
    } catch (...) {
    }
    return &api;
}
