// Both image searches of the OpenCV module, through the module as the program loads it, on real
// screenshots (bench/make_corpus.sh): the time of each, and whether they agree on the place.
//
//   image_search_bench CORPUS_DIR [benchmark options]
//
// Templates are cut from the screenshots at places with detail, in sizes from 16x16 to 200x60;
// a few are not on the screen they are searched on (altered, or from a screen drawn at another
// scale). For every case the exhaustive benchmark also runs the fast search once and reports
// `agree`: both found the same place, or both found nothing, at the confidence below.
// SA_BENCH_EXHAUSTIVE_ITERATIONS sets how often the slow search runs per case (default 2).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/paths.hpp"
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
const sa_cv_fast_search own_size{confidence, nullptr, 0, {0, 0, 0, 0}};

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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [benchmark options]\n", argv[0]);
        return 2;
    }
    std::string error;
    api = sa::opencv_api(error);
    if (api == nullptr) {
        std::fprintf(stderr, "image_search_bench: %s\n", error.c_str());
        return 1;
    }
    int exhaustive_iterations = 2;
    if (const char* n = std::getenv("SA_BENCH_EXHAUSTIVE_ITERATIONS"))
        exhaustive_iterations = std::max(1, std::atoi(n));
    try {
        Corpus corpus(api, argv[1]);
        make_cases(corpus);
        for (const Case& c : corpus.cases()) {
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
