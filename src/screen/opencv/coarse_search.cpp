// The fast search: the screen and the template in grey, halved a few times, correlated with
// a small, distinctive part of the template; the best places are then scored at full resolution
// in colour, so that what it reports is what the exhaustive search would score there.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "screen/opencv/match.hpp"

namespace sa::match {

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
// With some phases only, each place is checked at several: the places checked then hold about
// this many template pixels in all, and no fewer than min_checked_places.
constexpr int checked_pixels = 1 << 21;
constexpr int min_checked_places = 16;
constexpr int candidates = 10;
// A resized template too small for min_coarse_side even halved once is still halved once, to
// this side: over a whole screen it is never searched at full resolution (seconds there). Not
// deeper: at 5 to 7 pixels a coarse template ranks its own place behind hundreds of others on
// a busy screen, and a place merely like it is then the best found.
constexpr int min_scaled_coarse_side = 5;
// A template resized below this many pixels across has lost the control's shape.
constexpr int min_scaled_side = 6;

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
    if (std::min(coarse[0].cols, coarse[0].rows) < min_scaled_coarse_side) return {};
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
    // The bands side by side: each writes its own rows.
    each_in_parallel((out.rows + band_rows - 1) / band_rows, step, [&](int b, Step& own) {
        const int y = b * band_rows, rows = std::min(band_rows, out.rows - y);
        cv::Mat grey;
        own.name = "cvtColor";
        cv::cvtColor(bgra(cv::Rect(0, y * scale, out.cols * scale, rows * scale)), grey, cv::COLOR_BGRA2GRAY);
        for (int l = 0; l < level; ++l) grey = halve(grey, own);
        grey.copyTo(out.rowRange(y, y + rows));
    });
    return out;
}

// The window norms of kernels of size `k` on the coarse screen, bands of rows side by side: they
// depend on the level and the kernel's size alone, which most scales of a template share, and
// worked out a row at a time they cost as much as one phase's correlation.
WindowNorms window_norms(const cv::Mat& coarse, cv::Size k, Step& step) {
    const int out_rows = coarse.rows - k.height + 1, out_cols = coarse.cols - k.width + 1;
    WindowNorms norms;
    norms.inverse.create(std::max(out_rows, 0), std::max(out_cols, 0), CV_32F);
    const int bands = out_rows > 0 ? (out_rows + band_rows - 1) / band_rows : 0;
    norms.columns.assign(bands, {out_cols, -1});
    const double n = static_cast<double>(k.area());
    each_in_parallel(bands, step, [&](int b, Step& own) {
        const int y0 = b * band_rows, rows = std::min(band_rows, out_rows - y0);
        cv::Mat sum, sqsum;
        own.name = "integral";
        cv::integral(coarse.rowRange(y0, y0 + rows + k.height - 1), sum, sqsum, CV_32S, CV_64F);
        // Exact for integers, so that only flat windows give 0.
        auto& [first, last] = norms.columns[static_cast<std::size_t>(b)];
        for (int y = 0; y < rows; ++y) {
            const int* s0 = sum.ptr<int>(y);
            const int* s1 = sum.ptr<int>(y + k.height);
            const double* q0 = sqsum.ptr<double>(y);
            const double* q1 = sqsum.ptr<double>(y + k.height);
            float* out = norms.inverse.ptr<float>(y0 + y);
            for (int x = 0; x < out_cols; ++x) {
                const double s = s1[x + k.width] - s1[x] - s0[x + k.width] + s0[x];
                const double q = q1[x + k.width] - q1[x] - q0[x + k.width] + q0[x];
                const double ssd = q - s * s / n;
                out[x] = ssd < 0.5 ? 0.0f : static_cast<float>(1.0 / std::sqrt(ssd));
                if (out[x] != 0.0f) first = std::min(first, x), last = std::max(last, x);
            }
        }
    });
    return norms;
}

// The best kernel positions of each phase on the coarse screen: the best normalised correlation
// in each 2x2 block of positions, the best `per_phase` of those. Bands of rows again keep the
// working images small.
std::vector<std::vector<Peak>> kernel_peaks(const cv::Mat& coarse, const WindowNorms& norms,
                                            const std::vector<Phase>& phases, int per_phase, Step& step) {
    const cv::Size k = phases[0].kernel.size();
    const int out_rows = coarse.rows - k.height + 1, out_cols = coarse.cols - k.width + 1;
    const int phase_count = static_cast<int>(phases.size());
    const int band_count = out_rows > 0 ? (out_rows + band_rows - 1) / band_rows : 0;
    // Each band in floats, made once for all its phases.
    std::vector<cv::Mat> bands(static_cast<std::size_t>(band_count));
    each_in_parallel(band_count, step, [&](int b, Step& own) {
        const int y0 = b * band_rows, rows = std::min(band_rows, out_rows - y0);
        if (norms.columns[static_cast<std::size_t>(b)].second < 0) return;
        own.name = "convertTo";
        coarse.rowRange(y0, y0 + rows + k.height - 1).convertTo(bands[static_cast<std::size_t>(b)], CV_32F);
    });
    // Every band and phase on its own, side by side: a resized template has only a few phases,
    // which alone would leave most workers idle. Each keeps its own best; a phase's best over
    // the screen are then the best of its bands' (the order is total), as one heap would keep.
    std::vector<std::vector<Peak>> parts(static_cast<std::size_t>(band_count * phase_count));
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
    each_in_parallel(band_count * phase_count, step, [&](int task, Step& own) {
        const int b = task / phase_count, i = task % phase_count;
        const int y0 = b * band_rows, rows = std::min(band_rows, out_rows - y0);
        // The columns where some window has a score are all that is correlated: on a plain
        // desktop, a few windows' width.
        const auto [first, last] = norms.columns[static_cast<std::size_t>(b)];
        if (last < 0) return;
        const cv::Mat scales = norms.inverse.rowRange(y0, y0 + rows);
        const cv::Mat scored = bands[static_cast<std::size_t>(b)].colRange(first, last + k.width);
        cv::Mat num;
        // One more than the columns: the last column's block, when it has no column right of
        // it, is that column alone, which its copy one place on stands for.
        std::vector<float> upper(out_cols + 1, undefined_score), lower(out_cols + 1, undefined_score);
        own.name = "filter2D";
        cv::filter2D(scored, num, CV_32F, phases[i].kernel, cv::Point(0, 0), 0, cv::BORDER_CONSTANT);
        const float inv_norm = static_cast<float>(1.0 / phases[i].kernel_norm);
        auto score_row = [&](int y, std::vector<float>& out) {
            const float* nr = num.ptr<float>(y) - first;
            const float* sc = scales.ptr<float>(y);
            for (int x = first; x <= last; ++x) out[x] = sc[x] != 0.0f ? nr[x] * sc[x] * inv_norm : undefined_score;
            out[out_cols] = out[out_cols - 1];
        };
        // The same 2x2 blocks as over the whole row; those outside the columns have no score.
        const int from = first & ~1;
        const int block_count = (last - from) / 2 + 1;
        std::vector<float> blocks(block_count);
        std::vector<Peak>& heap = parts[static_cast<std::size_t>(task)];
        for (int b0 = 0; b0 < rows; b0 += 2) {
            const int b1 = std::min(b0 + 1, rows - 1);
            score_row(b0, upper);
            score_row(b1, lower);
            // Each block's best first, in one pass the compiler can vectorise.
            const float* u = upper.data() + from;
            const float* l = lower.data() + from;
            for (int j = 0; j < block_count; ++j)
                blocks[j] = std::max(std::max(u[2 * j], u[2 * j + 1]), std::max(l[2 * j], l[2 * j + 1]));
            // Most blocks cannot enter a full heap: only those that can are looked at closely.
            float bar = static_cast<int>(heap.size()) < per_phase ? undefined_score : heap.front().score;
            for (int j = 0; j < block_count; ++j) {
                const float best = blocks[j];
                if (best <= bar) continue;
                const int x = from + 2 * j;
                const int x1 = std::min(x + 1, out_cols - 1);
                const Peak block = upper[x] == best    ? Peak{best, {x, y0 + b0}}
                                   : upper[x1] == best ? Peak{best, {x1, y0 + b0}}
                                   : lower[x] == best  ? Peak{best, {x, y0 + b1}}
                                                       : Peak{best, {x1, y0 + b1}};
                keep(heap, block);
                if (static_cast<int>(heap.size()) == per_phase) bar = heap.front().score;
            }
        }
    });
    std::vector<std::vector<Peak>> heaps(phases.size());
    for (int i = 0; i < phase_count; ++i) {
        std::vector<Peak>& all = heaps[static_cast<std::size_t>(i)];
        for (int b = 0; b < band_count; ++b) {
            const std::vector<Peak>& part = parts[static_cast<std::size_t>(b * phase_count + i)];
            all.insert(all.end(), part.begin(), part.end());
        }
        if (static_cast<int>(all.size()) > per_phase) {
            std::nth_element(all.begin(), all.begin() + per_phase, all.end(), before);
            all.resize(static_cast<std::size_t>(per_phase));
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

const cv::Mat& coarse_of(Screen& screen, int level, Step& step) {
    auto it = screen.coarse.find(level);
    if (it != screen.coarse.end()) return it->second;
    // From a shallower level already made where there is one: halvings are local, so the
    // same pixels as from the screen itself, without its colour converted again.
    it = screen.coarse.lower_bound(level);
    if (it != screen.coarse.begin()) {
        --it;
        cv::Mat g = it->second;
        for (int l = it->first; l < level; ++l) g = halve(g, step);
        return screen.coarse.emplace(level, g).first->second;
    }
    return screen.coarse.emplace(level, coarse_grey(screen.bgra(screen.area), level, step)).first->second;
}

}  // namespace

Best search_coarse_to_fine(Screen& screen, const sa_cv_template* t, int phase_step, double settle_from, Step& step) {
    const cv::Mat& bgra = screen.bgra;
    const cv::Point base = screen.area.tl();
    const int level = t->level;
    const int scale = 1 << level;
    std::vector<Phase> some;
    if (phase_step > 1)
        for (const Phase& p : t->phases)
            if (p.offset.x % phase_step == 0 && p.offset.y % phase_step == 0) some.push_back(p);
    const std::vector<Phase>& phases = some.empty() ? t->phases : some;
    const cv::Size templ = t->bgr.size();
    // The corners the template can take, in screen pixels.
    const cv::Point least = base;
    const cv::Point most(base.x + screen.area.width - templ.width, base.y + screen.area.height - templ.height);

    const cv::Mat& coarse = coarse_of(screen, level, step);
    // Fewer phases keep more places each: a resized template's kernel tells places apart less well.
    const int per_phase = std::clamp(max_peaks / static_cast<int>(phases.size()), 8,
                                     phase_step > 1  ? max_peaks
                                     : t->scale != 1 ? 256
                                                     : 64);
    const cv::Size k = phases[0].kernel.size();
    auto norms = screen.norms.find({level, k.width, k.height});
    if (norms == screen.norms.end())
        norms = screen.norms.emplace(std::tuple(level, k.width, k.height), window_norms(coarse, k, step)).first;
    const std::vector<std::vector<Peak>> heaps = kernel_peaks(coarse, norms->second, phases, per_phase, step);

    // The whole coarse template sorts out places that match only its kernel... Each phase's on a
    // worker of its own: a wide template's thousand places take milliseconds in turn.
    const cv::Rect inside(0, 0, coarse.cols, coarse.rows);
    std::vector<std::vector<Peak>> scored(phases.size());
    each_in_parallel(static_cast<int>(phases.size()), step, [&](int i, Step&) {
        const Phase& phase = phases[static_cast<size_t>(i)];
        for (const Peak& p : heaps[static_cast<size_t>(i)]) {
            const cv::Rect whole(p.at - phase.part, phase.whole.size());
            const float score = (whole & inside) == whole ? whole_score(coarse, phase, whole.tl()) : p.score;
            if (score <= undefined_score) continue;
            scored[static_cast<size_t>(i)].push_back(
                {score,
                 {std::clamp(base.x + whole.x * scale - phase.offset.x, least.x, most.x),
                  std::clamp(base.y + whole.y * scale - phase.offset.y, least.y, most.y)}});
        }
    });
    std::vector<Peak> peaks;
    for (const std::vector<Peak>& s : scored) peaks.insert(peaks.end(), s.begin(), s.end());
    std::sort(peaks.begin(), peaks.end(), before);

    // ...and the template itself at full resolution, at the one place its phase puts it, those
    // that the coarse screen cannot tell apart: a plain edge looks the same all along itself.
    // With some phases only, the place lies up to phase_step - 1 pixels from where the nearest
    // phase puts it: the best of the places around it, fewer of them checked.
    const int reach = phase_step - 1, stride = std::max(1, phase_step / 2);
    const int around = (2 * (reach / stride) + 1) * (2 * (reach / stride) + 1);
    const int check = phase_step == 1 ? checked_places
                                      : std::clamp(checked_pixels / (around * static_cast<int>(templ.area())),
                                                   min_checked_places, max_peaks);
    std::vector<cv::Point> seen;
    for (const Peak& p : peaks) {
        if (static_cast<int>(seen.size()) == check) break;
        if (std::find(seen.begin(), seen.end(), p.at) == seen.end()) seen.push_back(p.at);
    }
    // Side by side: a quarter of the search's time, on one worker, were they checked in turn.
    std::vector<Peak> checked(seen.size());
    each_in_parallel(static_cast<int>(seen.size()), step, [&](int i, Step&) {
        const cv::Point from = seen[static_cast<std::size_t>(i)];
        Peak best{undefined_score, from};
        for (int dy = -(reach / stride) * stride; dy <= reach; dy += stride)
            for (int dx = -(reach / stride) * stride; dx <= reach; dx += stride) {
                const cv::Point at(std::clamp(from.x + dx, least.x, most.x), std::clamp(from.y + dy, least.y, most.y));
                const float score = place_score(bgra, t, at);
                if (score > best.score) best = {score, at};
            }
        checked[static_cast<std::size_t>(i)] = best;
    });
    std::vector<Peak> placed;
    for (const Peak& p : checked)
        if (p.score > undefined_score) placed.push_back(p);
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
    // Each place's region on its own, side by side; the best of them then taken in their order.
    std::vector<Region> regions(chosen.size());
    std::vector<Best> bests(chosen.size());
    each_in_parallel(static_cast<int>(chosen.size()), step, [&](int i, Step& own) {
        const cv::Point c = chosen[i];
        const cv::Point from(std::max(least.x, c.x - scale), std::max(least.y, c.y - scale));
        const cv::Point to(std::min(most.x, c.x + scale), std::min(most.y, c.y + scale));
        cv::Mat region;
        own.name = "cvtColor";
        cv::cvtColor(bgra(cv::Rect(from, cv::Size(to.x - from.x + templ.width, to.y - from.y + templ.height))), region,
                     cv::COLOR_BGRA2BGR);
        regions[i].origin = from;
        own.name = "matchTemplate";
        cv::matchTemplate(region, t->bgr, regions[i].scores, cv::TM_CCOEFF_NORMED);
        bests[i] = best_defined(regions[i].scores, region, templ, own);
        bests[i].at += from;
    });
    Best best;
    for (const Best& here : bests)
        if (here.defined && (!best.defined || before({float(here.score), here.at}, {float(best.score), best.at})))
            best = here;
    // Ties decide only the place of a match: a best below the confidence is none.
    return best.defined && best.score >= settle_from ? settle_ties(screen, t, regions, best, step) : best;
}

void prepare_coarse(sa_cv_template* t, Step& step) {
    cv::Mat grey;
    step.name = "cvtColor";
    cv::cvtColor(t->bgr, grey, cv::COLOR_BGR2GRAY);
    for (int level = max_level; level >= 1 && t->phases.empty(); --level) {
        const int least_side = level == 1 && t->scale != 1 ? min_scaled_coarse_side : min_coarse_side;
        if (std::min(grey.cols, grey.rows) >> level < least_side) continue;
        t->phases = make_phases(grey, level, step);
        t->level = t->phases.empty() ? 0 : level;
    }
}

void prepare_template(sa_cv_template* t, Step& step) {
    const cv::Mat& image = t->bgr;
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
    prepare_coarse(t, step);
}

const sa_cv_template* at_scale(const sa_cv_template* t, double scale, Step& step) {
    if (std::abs(scale - 1) < 1e-9) return t;
    for (const auto& s : t->scaled)
        if (std::abs(s->scale - scale) < 1e-9) return s.get();
    const cv::Size size(static_cast<int>(std::lround(t->bgr.cols * scale)),
                        static_cast<int>(std::lround(t->bgr.rows * scale)));
    if (std::min(size.width, size.height) < min_scaled_side) return nullptr;
    auto made = std::make_unique<sa_cv_template>();
    made->scale = scale;
    made->dpi = t->dpi;
    step.name = "resize";
    // Averaged when drawn smaller, so that thin lines fade as a renderer's would; cubic when
    // drawn larger, which keeps edges about as sharp as a control drawn at that scale.
    cv::resize(t->bgr, made->bgr, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    prepare_template(made.get(), step);
    t->scaled.push_back(std::move(made));
    return t->scaled.back().get();
}

}  // namespace sa::match
