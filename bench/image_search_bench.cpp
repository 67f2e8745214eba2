// Both image searches of the OpenCV module, through the module as the program loads it, on real
// screenshots (bench/make_corpus.sh): the time of each, and whether they agree on the place.
//
//   image_search_bench [CORPUS_DIR] [benchmark options]
//
// Without a corpus only the `locate/` cases run: the program's own locator, over a desktop
// whose captures come from memory, on a screen as busy as bench/backdrop makes one (the
// committed widget-factory screenshots side by side, some turned round) or a plain one, with the
// messenger's window known: a control found in it, one that is on no part of the screen, and one
// cut at 100 % on a screen drawn at 150 % with no DPI hint (beside the same search at its own
// scale, which it is compared with). Each call finds the screen changed a little, as a first
// attempt does; `not_found_unchanged` searches the same screen at every call, as the later
// attempts of one search do on a screen that stays as it is.
//
// `locate/full_screen_busy_*` time a run's three searches in a window that is the whole busy
// screen (per_search_ms), the screen unchanged between them or changed before each. With a
// corpus, `locate/across_scales/N` looks for 24 templates (three of each size, cut at 100 % from
// the 1920x1080 screenshots at places nothing else there looks like) on those screenshots
// resized to N %, without a DPI hint: within_2px, off_over_8px (clicked that far from the
// control's centre) and not_found of 24, per_search_ms; `N_own_size` is the same search of the
// same places cut from the resized screenshots. SA_BENCH_LIST_ACROSS=1 names every template
// not found within 2 px on standard error.
//
// Templates are cut from the screenshots at places with detail, in sizes from 16x16 to 200x60;
// a few are not on the screen they are searched on (altered, or from a screen drawn at another
// scale). For every case the exhaustive benchmark also runs the fast search once and reports
// `agree`: both found the same place, or both found nothing, at the confidence below.
// SA_BENCH_EXHAUSTIVE_ITERATIONS sets how often the slow search runs per case (default 2),
// SA_BENCH_LOCATE_ITERATIONS the locator's timed calls (default: as many as 0.2 s holds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "screen/image_search.hpp"
#include "screen/opencv_module.hpp"

// OpenCV 4.6's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;

constexpr double confidence = 0.8;

struct Screen {
    std::string name;
    cv::Mat bgr;
    std::vector<unsigned char> bgra;
    sa_cv_screen view() const { return {bgr.cols, bgr.rows, bgra.data()}; }
};

struct TemplateFree {
    const sa_cv_api* api;
    void operator()(sa_cv_template* t) const { api->free_template(t); }
};

struct Case {
    std::string name;
    const Screen* screen;
    std::unique_ptr<sa_cv_template, TemplateFree> templ;
};

const cv::Size sizes[] = {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 32}, {96, 48}, {128, 64}, {200, 60}};

// A place whose grey contrast is high enough to be worth looking for, as a control is: plain
// backgrounds are never a target.
cv::Point detailed_place(const cv::Mat& bgr, cv::Size size, std::mt19937& rng) {
    cv::Mat grey;
    cv::Point best(0, 0);
    double best_stddev = -1;
    for (int attempt = 0; attempt < 400; ++attempt) {
        const cv::Point at(static_cast<int>(rng() % static_cast<unsigned>(bgr.cols - size.width + 1)),
                           static_cast<int>(rng() % static_cast<unsigned>(bgr.rows - size.height + 1)));
        cv::cvtColor(bgr(cv::Rect(at, size)), grey, cv::COLOR_BGR2GRAY);
        cv::Scalar mean, stddev;
        cv::meanStdDev(grey, mean, stddev);
        if (stddev[0] >= 30) return at;
        if (stddev[0] > best_stddev) best_stddev = stddev[0], best = at;
    }
    return best;
}

// A detailed place that nothing else on the screen looks like (a grey score below 0.9 everywhere
// more than 4 px from it): a control whose click point is known, not one of a row of checkboxes.
cv::Point unique_place(const cv::Mat& bgr, cv::Size size, std::mt19937& rng) {
    cv::Mat grey, scores;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    for (;;) {
        const cv::Point at = detailed_place(bgr, size, rng);
        cv::matchTemplate(grey, grey(cv::Rect(at, size)), scores, cv::TM_CCOEFF_NORMED);
        cv::patchNaNs(scores, -1);
        cv::rectangle(scores, cv::Rect(at - cv::Point(4, 4), cv::Size(9, 9)), cv::Scalar(-1), cv::FILLED);
        double best = 0;
        cv::minMaxLoc(scores, nullptr, &best);
        if (best < 0.9) return at;
    }
}

class Corpus {
public:
    Corpus(const sa_cv_api* api, const fs::path& dir) : api_(api) {
        std::random_device random;
        templates_ = fs::temp_directory_path() / ("sa-search-bench-" + std::to_string(random()));
        if (!fs::create_directory(templates_)) throw std::runtime_error("cannot make " + templates_.string());
        for (const char* name : {"desk_1080_a", "desk_1080_b", "desk_2160_a", "desk_2160_b"}) {
            Screen s;
            s.name = name;
            const fs::path path = dir / (std::string(name) + ".png");
            s.bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
            if (s.bgr.empty()) throw std::runtime_error("cannot read " + path.string());
            s.bgra.resize(static_cast<size_t>(s.bgr.cols) * s.bgr.rows * 4);
            cv::Mat bgra(s.bgr.rows, s.bgr.cols, CV_8UC4, s.bgra.data());
            cv::cvtColor(s.bgr, bgra, cv::COLOR_BGR2BGRA);
            screens_.push_back(std::move(s));
        }
    }
    ~Corpus() {
        std::error_code ec;
        fs::remove_all(templates_, ec);
    }

    const Screen& screen(size_t i) const { return screens_[i]; }
    std::vector<Case>& cases() { return cases_; }

    void add(const std::string& name, const Screen& searched, const cv::Mat& templ) {
        const fs::path path = templates_ / (std::to_string(cases_.size()) + ".png");
        if (!cv::imwrite(path.string(), templ)) throw std::runtime_error("imwrite failed: " + path.string());
        char err[512] = "";
        sa_cv_template* t = api_->read_template(sa::path_text(path).c_str(), err, sizeof err);
        if (t == nullptr) throw std::runtime_error("the module cannot read " + path.string() + ": " + err);
        cases_.push_back({resolution(searched) + "/" + searched.name.substr(10) + "/" + name, &searched,
                          std::unique_ptr<sa_cv_template, TemplateFree>(t, TemplateFree{api_})});
    }

    static std::string resolution(const Screen& s) {
        return std::to_string(s.bgr.cols) + "x" + std::to_string(s.bgr.rows);
    }

private:
    const sa_cv_api* api_;
    fs::path templates_;
    std::vector<Screen> screens_;
    std::vector<Case> cases_;
};

void make_cases(Corpus& corpus) {
    for (size_t i = 0; i < 4; ++i) {
        const Screen& s = corpus.screen(i);
        std::mt19937 rng(static_cast<unsigned>(1000 + i));
        for (const cv::Size size : sizes) {
            const cv::Point at = detailed_place(s.bgr, size, rng);
            corpus.add(std::to_string(size.width) + "x" + std::to_string(size.height) + "_at_" + std::to_string(at.x) +
                           "_" + std::to_string(at.y),
                       s, s.bgr(cv::Rect(at, size)).clone());
        }
    }
    // Not on the screen: turned round, in negative colours, and from a screen drawn at the other
    // scale.
    for (const size_t i : {size_t{0}, size_t{2}}) {
        const Screen& s = corpus.screen(i);
        std::mt19937 rng(static_cast<unsigned>(2000 + i));
        cv::Mat turned, negative;
        cv::flip(s.bgr(cv::Rect(detailed_place(s.bgr, {64, 32}, rng), cv::Size(64, 32))), turned, -1);
        corpus.add("absent_turned_64x32", s, turned);
        cv::bitwise_not(s.bgr(cv::Rect(detailed_place(s.bgr, {96, 48}, rng), cv::Size(96, 48))), negative);
        corpus.add("absent_negative_96x48", s, negative);
        const Screen& other = corpus.screen(i == 0 ? 3 : 1);
        corpus.add("other_scale_48x48", s,
                   other.bgr(cv::Rect(detailed_place(other.bgr, {48, 48}, rng), cv::Size(48, 48))).clone());
    }
}

const sa_cv_api* api = nullptr;
// The template at its own size over the whole screen, as the exhaustive search looks.
const sa_cv_fast_search own_size{confidence, nullptr, 0, {0, 0, 0, 0}, SA_CV_WHOLE, {0, 0, 0, 0}, 0};

void set_match_counters(benchmark::State& state, const char* prefix, const sa_cv_match& m) {
    const std::string p = prefix;
    state.counters[p + "found"] = m.found && m.score >= confidence;
    state.counters[p + "score"] = m.score;
    state.counters[p + "x"] = m.x;
    state.counters[p + "y"] = m.y;
}

void fast(benchmark::State& state, const Case* c) {
    const sa_cv_screen view = c->screen->view();
    sa_cv_match m{};
    char err[512] = "";
    // The first call pays for fresh memory and OpenCV's threads: steady-state figures, as for
    // the exhaustive search, which the fast call before its loop warms up.
    if (api->match_fast(&view, c->templ.get(), &own_size, &m, err, sizeof err) != 0) {
        state.SkipWithError(err);
        return;
    }
    for (auto _ : state) {
        if (api->match_fast(&view, c->templ.get(), &own_size, &m, err, sizeof err) != 0) {
            state.SkipWithError(err);
            return;
        }
    }
    set_match_counters(state, "", m);
}

void exhaustive(benchmark::State& state, const Case* c) {
    const sa_cv_screen view = c->screen->view();
    sa_cv_match f{}, e{};
    char err[512] = "";
    if (api->match_fast(&view, c->templ.get(), &own_size, &f, err, sizeof err) != 0) {
        state.SkipWithError(err);
        return;
    }
    for (auto _ : state) {
        if (api->match_exhaustive(&view, c->templ.get(), &e, err, sizeof err) != 0) {
            state.SkipWithError(err);
            return;
        }
    }
    const bool e_found = e.found && e.score >= confidence;
    const bool f_found = f.found != 0;
    set_match_counters(state, "", e);
    set_match_counters(state, "fast_", f);
    state.counters["agree"] = e_found == f_found && (!e_found || (e.x == f.x && e.y == f.y));
}

// --- the program's locator over an in-memory desktop ---------------------------------------

// The backdrop's picture: the screenshots, each turned three ways and as it is, side by side.
cv::Mat busy_picture(cv::Size size) {
    std::vector<cv::Mat> shots;
    for (const char* name : {"widget-factory-light.png", "widget-factory-dark.png"}) {
        const std::string path = std::string(SA_FIXTURES_DIR) + "/" + name;
        const cv::Mat m = cv::imread(path, cv::IMREAD_COLOR);
        if (m.empty()) throw std::runtime_error("cannot read " + path);
        for (const int code : {1, 0, -1}) {
            cv::Mat turned;
            cv::flip(m, turned, code);
            shots.push_back(turned);
        }
        shots.push_back(m);
    }
    cv::Mat picture(size, CV_8UC3);
    std::size_t next = 0;
    for (int y = 0; y < size.height; y += shots[0].rows)
        for (int x = 0; x < size.width; x += shots[0].cols) {
            const cv::Mat& s = shots[next++ % shots.size()];
            const cv::Rect r(x, y, std::min(s.cols, size.width - x), std::min(s.rows, size.height - y));
            s(cv::Rect(0, 0, r.width, r.height)).copyTo(picture(r));
        }
    return picture;
}

// A plain desktop: one colour, with one window of the screenshot's in the middle.
cv::Mat plain_picture(cv::Size size) {
    cv::Mat picture(size, CV_8UC3, cv::Scalar(110, 80, 60));
    const cv::Mat shot = cv::imread(std::string(SA_FIXTURES_DIR) + "/widget-factory-light.png", cv::IMREAD_COLOR);
    if (shot.empty()) throw std::runtime_error("cannot read the widget-factory screenshot");
    const cv::Rect window((size.width - 800) / 2, (size.height - 600) / 2, 800, 600);
    shot(cv::Rect(0, 0, 800, 600)).copyTo(picture(window));
    return picture;
}

sa::platform::ScreenImage screen_image(const cv::Mat& bgr) {
    sa::platform::ScreenImage s{bgr.cols, bgr.rows, 0, 0, std::vector<std::uint8_t>(bgr.total() * 4)};
    cv::Mat bgra(bgr.rows, bgr.cols, CV_8UC4, s.bgra.data());
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return s;
}

struct LocateCase {
    std::string name;
    mutable sa::platform::ScreenImage screen;
    fs::path templ;
    sa::WindowRect window;
    bool expect_found;
    // A pixel by the window and one far from it change before every call, as a clock or a
    // cursor does: no call finds the screen an earlier one searched, as the first attempt of a
    // search does not. Only `not_found_unchanged` keeps it, as the later attempts of a search on
    // a screen that stays as it is.
    bool changing = true;
};

void change_screen(const LocateCase& c) {
    const sa::WindowRect& w = c.window;
    for (const std::size_t at :
         {std::size_t(w.top - 60) * c.screen.width + (w.left - 60), std::size_t(c.screen.width) * c.screen.height - 1})
        c.screen.bgra[at * 4] ^= 1;
}

// The desktop's captures copy the screen, or the part of an area on it, as a capture does; the
// rest is never called.
sa::Desktop memory_desktop(const sa::platform::ScreenImage& screen) {
    sa::Desktop d;
    d.capture_available = [](std::string&) { return true; };
    d.capture = [&screen](std::string&) { return std::optional<sa::platform::ScreenImage>(screen); };
    d.capture_area = [&screen](const sa::WindowRect& a,
                               std::string& error) -> std::optional<sa::platform::ScreenImage> {
        const cv::Rect part = cv::Rect(a.left, a.top, a.width, a.height) & cv::Rect(0, 0, screen.width, screen.height);
        if (part.empty()) {
            error = "the area has no pixel on the screen";
            return std::nullopt;
        }
        sa::platform::ScreenImage out{part.width, part.height, part.x, part.y,
                                      std::vector<std::uint8_t>(part.area() * std::size_t{4})};
        out.screen_width = screen.width, out.screen_height = screen.height;
        const cv::Mat whole(screen.height, screen.width, CV_8UC4, const_cast<std::uint8_t*>(screen.bgra.data()));
        whole(part).copyTo(cv::Mat(part.height, part.width, CV_8UC4, out.bgra.data()));
        return out;
    };
    d.display_dpi = [](const std::optional<sa::WindowRect>&) { return std::optional<double>(); };
    return d;
}

// The timed calls, apart from the first, which decodes and resizes the template: valgrind's
// --toggle-collect=*steady_locate* counts them alone.
[[gnu::noinline]] sa::LocateResult steady_locate(const sa::Desktop& desktop, const LocateCase* c) {
    return sa::locate_on_screen(desktop, c->templ, confidence, c->window);
}

void locate(benchmark::State& state, const LocateCase* c) {
    const sa::Desktop desktop = memory_desktop(c->screen);
    sa::LocateResult r = sa::locate_on_screen(desktop, c->templ, confidence, c->window);
    for (auto _ : state) {
        if (c->changing) change_screen(*c);
        r = steady_locate(desktop, c);
    }
    if (r.status == sa::Located::error || r.status == sa::Located::unavailable) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    state.counters["found"] = r.status == sa::Located::found;
    state.counters["x"] = r.box.left;
    state.counters["y"] = r.box.top;
    state.counters["as_expected"] = (r.status == sa::Located::found) == c->expect_found;
}

class LocateCases {
public:
    LocateCases() {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("sa-locate-bench-" + std::to_string(random()));
        if (!fs::create_directory(dir_)) throw std::runtime_error("cannot make " + dir_.string());
        for (const cv::Size size : {cv::Size(1920, 1080), cv::Size(3840, 2160)}) {
            const std::string res = std::to_string(size.width) + "x" + std::to_string(size.height);
            const cv::Rect window((size.width - 800) / 2, (size.height - 600) / 2, 800, 600);
            for (const bool busy : {false, true}) {
                const cv::Mat picture = busy ? busy_picture(size) : plain_picture(size);
                const std::string stage = busy ? "busy" : "plain";
                std::mt19937 rng(busy ? 3000u : 4000u);
                const cv::Mat in_window = picture(window);
                const cv::Point at = detailed_place(in_window, {48, 32}, rng) + window.tl();
                add(stage + "_" + res + "/found", picture, picture(cv::Rect(at, cv::Size(48, 32))), window, true);
                // Noise: the screenshots' negatives and turned copies are all on a busy screen.
                cv::Mat noise(32, 48, CV_8UC3);
                cv::theRNG().state = 6000;
                cv::randu(noise, 0, 256);
                add(stage + "_" + res + "/not_found", picture, noise, window, false);
                if (busy) add(stage + "_" + res + "/not_found_unchanged", picture, noise, window, false, false);
            }
        }
        // Cut at 100 %, on a screen drawn at 150 %: the picture enlarged, the template cut from
        // the picture before. The same search at the template's own scale is the one cut from
        // the enlarged screen.
        const cv::Size big(3840, 2160);
        const cv::Mat small = busy_picture({2560, 1440});
        cv::Mat large;
        cv::resize(small, large, big, 0, 0, cv::INTER_CUBIC);
        const cv::Rect window((big.width - 1200) / 2, (big.height - 900) / 2, 1200, 900);
        const cv::Rect small_window(window.x * 2 / 3, window.y * 2 / 3, 800, 600);
        std::mt19937 rng(5000u);
        const cv::Point at = detailed_place(small(small_window), {64, 32}, rng) + small_window.tl();
        add("busy_3840x2160/across_scale", large, small(cv::Rect(at, cv::Size(64, 32))), window, true);
        const cv::Point big_at(at.x * 3 / 2, at.y * 3 / 2);
        add("busy_3840x2160/same_scale", large, large(cv::Rect(big_at, cv::Size(96, 48))), window, true);
    }
    ~LocateCases() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::vector<std::unique_ptr<LocateCase>>& cases() const { return cases_; }

private:
    void add(const std::string& name, const cv::Mat& picture, const cv::Mat& templ, cv::Rect window, bool found,
             bool changing = true) {
        const fs::path path = dir_ / (std::to_string(cases_.size()) + ".png");
        if (!cv::imwrite(path.string(), templ)) throw std::runtime_error("imwrite failed: " + path.string());
        cases_.push_back(std::make_unique<LocateCase>(LocateCase{"locate/" + name,
                                                                 screen_image(picture),
                                                                 path,
                                                                 {window.x, window.y, window.width, window.height},
                                                                 found,
                                                                 changing}));
    }
    fs::path dir_;
    std::vector<std::unique_ptr<LocateCase>> cases_;
};

// --- a window that fills a busy screen, and screens drawn at another scale -----------------

// The milliseconds per search of the timed loop that `searches` calls of the locator made.
void set_per_search(benchmark::State& state, std::chrono::steady_clock::duration spent, std::size_t searches) {
    const double ms = std::chrono::duration<double, std::milli>(spent).count();
    state.counters["per_search_ms"] = ms / static_cast<double>(state.iterations() * searches);
}

// A run's three searches (the icon, the field, the save button) in a messenger window that is the
// whole screen, as a maximised one's is, on the busy picture. The screen stays as it is between
// the three, as a full-screen viewer of a screenshot does when it is clicked, and changes before
// each run of them; `changing`: before every search, as when every click redraws something.
struct FullScreenCase {
    std::string name;
    mutable sa::platform::ScreenImage screen;
    std::vector<fs::path> templates;
    bool changing;
};

void full_screen(benchmark::State& state, const FullScreenCase* c) {
    const sa::Desktop desktop = memory_desktop(c->screen);
    const sa::WindowRect window{0, 0, c->screen.width, c->screen.height};
    auto flip = [&](std::size_t i) { c->screen.bgra[(c->screen.bgra.size() / 4 - 1 - i) * 4] ^= 1; };
    for (const fs::path& t : c->templates) sa::locate_on_screen(desktop, t, confidence, window);
    int found = 0;
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        found = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < c->templates.size(); ++i) {
            if (i == 0 || c->changing) flip(i);
            found += sa::locate_on_screen(desktop, c->templates[i], confidence, window).status == sa::Located::found;
        }
        spent += std::chrono::steady_clock::now() - start;
    }
    state.counters["found"] = found;
    state.counters["searched"] = static_cast<double>(c->templates.size());
    set_per_search(state, spent, c->templates.size());
}

// Templates cut from real screenshots at 100 %, looked for without a DPI hint on the screenshots
// resized to a display scale, as the same screens drawn at that scale; or (`own_size`) the same
// places cut from the resized screenshots, the same search at the template's own size.
struct AcrossTemplate {
    fs::path path;
    const sa::platform::ScreenImage* screen;
    cv::Point2d centre;  // where the control's centre is on that screen
};
struct AcrossCase {
    std::string name;
    std::vector<AcrossTemplate> templates;
};

void across_scales(benchmark::State& state, const AcrossCase* c) {
    std::map<const sa::platform::ScreenImage*, sa::Desktop> desktops;
    for (const AcrossTemplate& t : c->templates)
        if (!desktops.count(t.screen)) desktops.emplace(t.screen, memory_desktop(*t.screen));
    std::vector<sa::LocateResult> results(c->templates.size());
    for (std::size_t i = 0; i < c->templates.size(); ++i)
        results[i] = sa::locate_on_screen(desktops.at(c->templates[i].screen), c->templates[i].path, confidence);
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        for (std::size_t i = 0; i < c->templates.size(); ++i) {
            const AcrossTemplate& t = c->templates[i];
            // Never the pixels an earlier search found nothing on, as the first attempt of a search.
            auto& screen = const_cast<sa::platform::ScreenImage&>(*t.screen);
            screen.bgra[(screen.bgra.size() / 4 - 1) * 4] ^= 1;
            const auto start = std::chrono::steady_clock::now();
            results[i] = sa::locate_on_screen(desktops.at(t.screen), t.path, confidence);
            spent += std::chrono::steady_clock::now() - start;
        }
    }
    int within_2 = 0, off_8 = 0, missed = 0;
    const bool list = std::getenv("SA_BENCH_LIST_ACROSS") != nullptr;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const sa::LocateResult& r = results[i];
        if (r.status == sa::Located::error || r.status == sa::Located::unavailable) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        double off = -1;
        if (r.status == sa::Located::found) {
            // The click's pixel, as click_box_centre rounds it, against the control's centre.
            const cv::Point2d click(r.box.left + r.box.width / 2, r.box.top + r.box.height / 2);
            off = cv::norm(click - c->templates[i].centre);
            within_2 += off <= 2;
            off_8 += off > 8;
        } else {
            ++missed;
        }
        if (list && (off < 0 || off > 2))
            std::fprintf(stderr, "%s: %s %s (%d, %d %dx%d)\n", c->name.c_str(),
                         sa::path_text(c->templates[i].path.filename()).c_str(),
                         off < 0 ? "not found" : ("off by " + std::to_string(off)).c_str(), r.box.left, r.box.top,
                         r.box.width, r.box.height);
    }
    state.counters["searched"] = static_cast<double>(results.size());
    state.counters["within_2px"] = within_2;
    state.counters["off_over_8px"] = off_8;
    state.counters["not_found"] = missed;
    set_per_search(state, spent, results.size());
}

// The corpus's screens at 1920x1080 drawn at 125, 150 and 200 %, and templates of every size cut
// from them; the window that fills a busy screen at both sizes.
class ScaledCases {
public:
    ScaledCases(const Corpus* corpus) {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("sa-scaled-bench-" + std::to_string(random()));
        if (!fs::create_directory(dir_)) throw std::runtime_error("cannot make " + dir_.string());
        for (const cv::Size size : {cv::Size(1920, 1080), cv::Size(3840, 2160)}) {
            const cv::Mat picture = busy_picture(size);
            std::mt19937 rng(7000u + size.width);
            std::vector<fs::path> templates;
            // An icon, a text field and a button, as a run looks for.
            for (const cv::Size t : {cv::Size(24, 24), cv::Size(200, 30), cv::Size(96, 32)})
                templates.push_back(write(picture(cv::Rect(detailed_place(picture, t, rng), t))));
            const std::string res = std::to_string(size.width) + "x" + std::to_string(size.height);
            for (const bool changing : {false, true})
                full_.push_back(std::make_unique<FullScreenCase>(
                    FullScreenCase{"locate/full_screen_busy_" + res + (changing ? "/changing" : "/run_of_three"),
                                   screen_image(picture), templates, changing}));
        }
        if (corpus == nullptr) return;
        // Three places of each size, on one screen or the other.
        std::vector<Cut> cuts;
        std::mt19937 rng(8000u);
        for (const cv::Size size : sizes)
            for (const std::size_t s : {std::size_t{0}, std::size_t{1}, std::size_t{0}}) {
                const Screen& screen = corpus->screen(s);
                cuts.push_back({&screen, cv::Rect(unique_place(screen.bgr, size, rng), size)});
            }
        for (const double scale : {1.25, 1.5, 2.0}) {
            const std::string percent = std::to_string(static_cast<int>(std::lround(scale * 100)));
            AcrossCase across{"locate/across_scales/" + percent, {}};
            AcrossCase own{"locate/across_scales/" + percent + "_own_size", {}};
            std::map<const Screen*, std::pair<cv::Mat, const sa::platform::ScreenImage*>> scaled;
            for (const Cut& cut : cuts) {
                if (!scaled.count(cut.screen)) {
                    cv::Mat large;
                    cv::resize(cut.screen->bgr, large, cv::Size(), scale, scale, cv::INTER_CUBIC);
                    screens_.push_back(std::make_unique<sa::platform::ScreenImage>(screen_image(large)));
                    scaled.emplace(cut.screen, std::make_pair(large, screens_.back().get()));
                }
                const auto& [large, on] = scaled.at(cut.screen);
                const std::string name = cut.screen->name + "_" + std::to_string(cut.rect.width) + "x" +
                                         std::to_string(cut.rect.height) + "_at_" + std::to_string(cut.rect.x) + "_" +
                                         std::to_string(cut.rect.y);
                // The centre pixel of the control at 100 %, where its click lands, on the larger screen.
                const cv::Point2d centre((cut.rect.x + cut.rect.width / 2 + 0.5) * scale - 0.5,
                                         (cut.rect.y + cut.rect.height / 2 + 0.5) * scale - 0.5);
                across.templates.push_back({write(cut.screen->bgr(cut.rect), name), on, centre});
                const cv::Rect big(static_cast<int>(std::lround(cut.rect.x * scale)),
                                   static_cast<int>(std::lround(cut.rect.y * scale)),
                                   static_cast<int>(std::lround(cut.rect.width * scale)),
                                   static_cast<int>(std::lround(cut.rect.height * scale)));
                own.templates.push_back({write(large(big).clone(), name), on, centre});
            }
            across_.push_back(std::make_unique<AcrossCase>(std::move(across)));
            across_.push_back(std::make_unique<AcrossCase>(std::move(own)));
        }
    }
    ~ScaledCases() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::vector<std::unique_ptr<FullScreenCase>>& full_screen() const { return full_; }
    const std::vector<std::unique_ptr<AcrossCase>>& across() const { return across_; }

private:
    struct Cut {
        const Screen* screen;
        cv::Rect rect;
    };
    fs::path write(const cv::Mat& templ, const std::string& name = "") {
        const fs::path path = dir_ / (std::to_string(written_++) + "_" + name + ".png");
        if (!cv::imwrite(path.string(), templ)) throw std::runtime_error("imwrite failed: " + path.string());
        return path;
    }
    fs::path dir_;
    int written_ = 0;
    std::vector<std::unique_ptr<FullScreenCase>> full_;
    std::vector<std::unique_ptr<AcrossCase>> across_;
    std::vector<std::unique_ptr<sa::platform::ScreenImage>> screens_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [CORPUS_DIR] [benchmark options]\n", argv[0]);
        return 2;
    }
    std::string error;
    api = sa::opencv_api(error);
    if (api == nullptr) {
        std::fprintf(stderr, "image_search_bench: %s\n", error.c_str());
        return 1;
    }
    // SA_BENCH_OPENCV_THREADS: OpenCV's workers (1: none, so that valgrind counts every
    // instruction in the thread it follows).
    if (const char* n = std::getenv("SA_BENCH_OPENCV_THREADS")) cv::setNumThreads(std::atoi(n));
    int exhaustive_iterations = 2;
    if (const char* n = std::getenv("SA_BENCH_EXHAUSTIVE_ITERATIONS"))
        exhaustive_iterations = std::max(1, std::atoi(n));
    try {
        const LocateCases located;
        // SA_BENCH_LOCATE_ITERATIONS fixes the timed calls of each (for valgrind), else 0.2 s.
        const char* locate_iterations = std::getenv("SA_BENCH_LOCATE_ITERATIONS");
        for (const auto& c : located.cases()) {
            auto* b = benchmark::RegisterBenchmark(c->name.c_str(), locate, c.get())
                          ->Unit(benchmark::kMillisecond)
                          ->UseRealTime();
            if (locate_iterations != nullptr) b->Iterations(std::max(1, std::atoi(locate_iterations)));
            else b->MinTime(0.2);
        }
        std::optional<Corpus> corpus;
        if (argc == 2) {
            corpus.emplace(api, argv[1]);
            make_cases(*corpus);
        }
        const ScaledCases scaled(corpus ? &*corpus : nullptr);
        for (const auto& c : scaled.full_screen()) {
            auto* b = benchmark::RegisterBenchmark(c->name.c_str(), full_screen, c.get())
                          ->Unit(benchmark::kMillisecond)
                          ->UseRealTime();
            if (locate_iterations != nullptr) b->Iterations(std::max(1, std::atoi(locate_iterations)));
            else b->MinTime(0.5);
        }
        // Each iteration searches every template once: seconds.
        for (const auto& c : scaled.across())
            benchmark::RegisterBenchmark(c->name.c_str(), across_scales, c.get())
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        std::vector<Case> none;
        for (const Case& c : corpus ? corpus->cases() : none) {
            benchmark::RegisterBenchmark(("fast/" + c.name).c_str(), fast, &c)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.2);
            benchmark::RegisterBenchmark(("exhaustive/" + c.name).c_str(), exhaustive, &c)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(exhaustive_iterations);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "image_search_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
