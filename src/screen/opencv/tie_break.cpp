// Ties between places that the fast search scored within rounding of each other are settled
// as the exhaustive search would settle them, by repeating its arithmetic on the tiles around
// them. That repeats OpenCV's own tile sizing, so the build stops on a version it was not
// checked against rather than drift.
#include <algorithm>
#include <vector>

#include "screen/opencv/match.hpp"

// crossCorr in modules/imgproc/src/templmatch.cpp of OpenCV 4.6 picks the tile size that
// FullSearchScores::tile_side repeats. On another version, compare that function with it, then
// widen this check; the module tests (FastAgreesWithExhaustive, the tie cases) show a mismatch.
#if CV_VERSION_MAJOR != 4 || CV_VERSION_MINOR != 6
#error "tie_break.cpp repeats OpenCV 4.6's template-matching tile size: check it against this OpenCV version"
#endif

namespace sa::match {

namespace {

// Scores windows exactly as the full search computes them. matchTemplate splits its result into
// tiles, each correlated by one DFT of the pixels under it (zeros beyond the image); correlating
// the same tile alone repeats that arithmetic to the bit, so that near-equal places are told
// apart as the full search tells them apart. The tile size is the one OpenCV 4's crossCorr
// picks; were it to change, only the choice among places within rounding of each other would.
// An image that is part of the screen (`offset`, `whole`) has the whole screen's tiles; a tile
// that reaches beyond the image cannot be scored from it.
class FullSearchScores {
public:
    FullSearchScores(const cv::Mat& bgra, const cv::Mat& templ, cv::Point offset, cv::Size whole)
        : bgra_(bgra), templ_(templ), offset_(offset), whole_(whole.empty() ? bgra.size() : whole) {
        tile_ = {tile_side(whole_.width - templ.cols + 1, templ.cols),
                 tile_side(whole_.height - templ.rows + 1, templ.rows)};
    }

    // Scores the tiles of these places of the image, side by side; false when one of them reaches
    // beyond the image, with the whole screen's pixels they need in `needs`.
    bool prepare(const std::vector<cv::Point>& places, cv::Rect& needs, Step& step) {
        std::vector<cv::Point> origins;
        for (const cv::Point p : places) {
            const cv::Point o = origin_of(p);
            if (std::find(origins.begin(), origins.end(), o) == origins.end()) origins.push_back(o);
        }
        bool inside = true;
        needs = cv::Rect(offset_, bgra_.size());
        for (const cv::Point o : origins) {
            if ((have(o) & cv::Rect(offset_, bgra_.size())) != have(o)) inside = false;
            needs |= have(o);
        }
        if (!inside) return false;
        tiles_.resize(origins.size());
        each_in_parallel(static_cast<int>(origins.size()), step,
                         [&](int i, Step& own) { tiles_[i] = compute(origins[i], own); });
        return true;
    }

    // The score at `p` of the image, whose tile `prepare` scored.
    float at(cv::Point p) const {
        const cv::Point origin = origin_of(p);
        for (const Region& r : tiles_)
            if (r.origin == origin) return r.scores.at<float>(p + offset_ - origin);
        return undefined_score;
    }

private:
    static int tile_side(int result, int templ) {
        int side = std::max(cvRound(templ * 4.5), 256 - templ + 1);
        side = std::min(side, result);
        const int dft = std::max(cv::getOptimalDFTSize(side + templ - 1), 2);
        return std::min(dft - templ + 1, result);
    }

    cv::Point origin_of(cv::Point p) const {
        const cv::Point q = p + offset_;
        return {q.x / tile_.width * tile_.width, q.y / tile_.height * tile_.height};
    }

    // The whole screen's pixels a tile is correlated over: zeros beyond the screen.
    cv::Rect have(cv::Point origin) const {
        return {origin, cv::Size(std::min(tile_.width + templ_.cols - 1, whole_.width - origin.x),
                                 std::min(tile_.height + templ_.rows - 1, whole_.height - origin.y))};
    }

    Region compute(cv::Point origin, Step& step) const {
        cv::Mat pixels(tile_.height + templ_.rows - 1, tile_.width + templ_.cols - 1, CV_8UC3, cv::Scalar::all(0));
        const cv::Rect from = have(origin);
        cv::Mat inside = pixels(cv::Rect(cv::Point(0, 0), from.size()));
        step.name = "cvtColor";
        cv::cvtColor(bgra_(from - offset_), inside, cv::COLOR_BGRA2BGR);
        Region r{origin, {}};
        step.name = "matchTemplate";
        cv::matchTemplate(pixels, templ_, r.scores, cv::TM_CCOEFF_NORMED);
        patch_scores(r.scores);
        return r;
    }

    const cv::Mat& bgra_;
    const cv::Mat& templ_;
    cv::Point offset_;
    cv::Size whole_;
    cv::Size tile_;
    std::vector<Region> tiles_;
};

bool window_is_flat(const cv::Mat& bgra, cv::Rect window) {
    cv::Mat bgr;
    cv::cvtColor(bgra(window), bgr, cv::COLOR_BGRA2BGR);
    return is_flat(bgr);
}

}  // namespace

Best settle_ties(Screen& screen, const sa_cv_template* t, const std::vector<Region>& regions, const Best& best,
                 Step& step) {
    const cv::Mat& bgra = screen.bgra;
    std::vector<cv::Point> close;
    for (const Region& r : regions)
        for (int y = 0; y < r.scores.rows; ++y) {
            const float* row = r.scores.ptr<float>(y);
            for (int x = 0; x < r.scores.cols; ++x)
                if (row[x] > undefined_score && row[x] >= best.score - tie_tolerance)
                    close.push_back(r.origin + cv::Point(x, y));
        }
    std::sort(close.begin(), close.end(), [](cv::Point a, cv::Point b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    close.erase(std::unique(close.begin(), close.end()), close.end());
    if (close.size() < 2) return best;

    FullSearchScores full(bgra, t->bgr, screen.offset, screen.whole);
    if (!full.prepare(close, screen.needs, step)) {
        screen.undecided = true;
        return best;
    }
    Best settled;
    for (const cv::Point p : close) {
        const float score = full.at(p);
        // OpenCV scores flat windows 0; they have no score.
        if (score <= undefined_score || (score == 0.0f && window_is_flat(bgra, cv::Rect(p, t->bgr.size())))) continue;
        if (!settled.defined || score > settled.score) settled = {true, score, p};
    }
    return settled.defined ? settled : best;
}

}  // namespace sa::match
