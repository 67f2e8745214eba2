// The fast and the exhaustive search on real screenshots (GTK 3's widget factory, light and dark,
// at 1280x800), with templates of real controls cut from them: both find each control where it
// was cut, and where a template is searched on the other theme they agree (the same place, or
// nothing found by both).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "screen/opencv_module.hpp"
#include "support/temp_dir.hpp"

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

struct Control {
    const char* name;
    cv::Rect at;
};

// Places in both screenshots (the themes share the layout). Several have a near twin on the
// screen: a disabled copy, the same label in grey, another tab.
const Control controls[] = {
    {"text field", {16, 238, 318, 31}},
    {"disabled text field", {16, 194, 354, 31}},
    {"toggle button", {393, 62, 142, 32}},
    {"font button", {393, 326, 142, 32}},
    {"label", {15, 333, 34, 17}},
    {"checked box", {19, 372, 16, 16}},
    {"tree view icon", {1141, 112, 18, 18}},
    {"tab", {640, 14, 84, 26}},
    {"link", {429, 465, 71, 16}},
    {"radio button", {145, 372, 16, 16}},
};

struct Screen {
    cv::Mat bgr, bgra;
    sa_cv_screen view() const { return {bgra.cols, bgra.rows, bgra.data}; }
};

Screen load(const char* name) {
    Screen s;
    s.bgr = cv::imread(std::string(SA_FIXTURES) + "/" + name, cv::IMREAD_COLOR);
    if (!s.bgr.empty()) cv::cvtColor(s.bgr, s.bgra, cv::COLOR_BGR2BGRA);
    return s;
}

struct Searches {
    sa_cv_match fast{}, exhaustive{};
};

class Agreement : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        api = sa::opencv_api(error);
        ASSERT_NE(api, nullptr) << error;
        for (const auto* s : {&light, &dark}) ASSERT_FALSE(s->bgr.empty()) << "fixture missing in " SA_FIXTURES;
    }
    void TearDown() override { fs::remove_all(dir); }

    Searches search(const Screen& from, const Control& c, const Screen& on) {
        const fs::path file = dir / "template.png";
        cv::imwrite(file.string(), from.bgr(c.at));
        char err[512] = "";
        sa_cv_template* t = api->read_template(sa::path_text(file).c_str(), err, sizeof err);
        EXPECT_NE(t, nullptr) << err;
        Searches r;
        if (t == nullptr) return r;
        const sa_cv_screen s = on.view();
        EXPECT_EQ(api->match_fast(&s, t, confidence, &r.fast, err, sizeof err), 0) << err;
        EXPECT_EQ(api->match_exhaustive(&s, t, &r.exhaustive, err, sizeof err), 0) << err;
        api->free_template(t);
        return r;
    }

    const sa_cv_api* api = nullptr;
    fs::path dir = test::make_temp_dir("sa-agreement-");
    Screen light = load("widget-factory-light.png");
    Screen dark = load("widget-factory-dark.png");
};

}  // namespace

TEST_F(Agreement, EachControlIsFoundWhereItWasCut) {
    for (const Screen* screen : {&light, &dark})
        for (const Control& c : controls) {
            SCOPED_TRACE(std::string(c.name) + (screen == &light ? ", light" : ", dark"));
            const Searches r = search(*screen, c, *screen);
            ASSERT_TRUE(r.fast.found);
            EXPECT_EQ(cv::Point(r.fast.x, r.fast.y), c.at.tl());
            EXPECT_NEAR(r.fast.score, 1.0, 1e-4);
            EXPECT_EQ(cv::Point(r.exhaustive.x, r.exhaustive.y), c.at.tl());
        }
}

TEST_F(Agreement, ControlsOfTheOtherThemeAreFoundAtTheSamePlaceOrByNeither) {
    for (const Screen* from : {&light, &dark})
        for (const Control& c : controls) {
            SCOPED_TRACE(std::string(c.name) + (from == &light ? ", light on dark" : ", dark on light"));
            const Searches r = search(*from, c, from == &light ? dark : light);
            const bool exhaustive_found = r.exhaustive.found && r.exhaustive.score >= confidence;
            EXPECT_EQ(bool(r.fast.found), exhaustive_found) << "exhaustive score " << r.exhaustive.score;
            if (r.fast.found && exhaustive_found) {
                EXPECT_EQ(cv::Point(r.fast.x, r.fast.y), cv::Point(r.exhaustive.x, r.exhaustive.y));
            }
        }
}
