// The Windows input, clipboard and capture facilities against real windows of another process.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/capture.hpp"
#include "platform/clipboard.hpp"
#include "platform/input.hpp"
#include "platform/windows/wide.hpp"
#include "support/win_fixture.hpp"

namespace {

using test::Fixture;

// Sends clicks, keys, clipboard text and screen captures through the platform layer, then compares
// the result exactly with what another process's windows logged or with the pixels on screen. The
// input tests share a setup that turns the fail-safe on and parks the pointer, and they read the
// other process's events by polling, since these arrive late. Clipboard contents are read back
// through plain Win32 calls, so the code under test does not vouch for itself. Pointer, foreground
// window and clipboard belong to the whole desktop, so tests running at the same time would
// disturb one another.
struct Input : ::testing::Test {
    void SetUp() override {
        // The program's own pause: a desktop may take that long to follow a warped pointer.
        sa::platform::configure_input({.fail_safe = true, .pause_seconds = 0.15});
        // With the fail-safe on, a pointer left in a corner by an earlier test would abort this
        // test's first action.
        SetCursorPos(640, 400);
    }
    // The settings outlive a single test, so the defaults are put back for whatever runs next in
    // this process.
    void TearDown() override { sa::platform::configure_input({}); }
};

// Input arrives through the other process's message queue; give it a moment.
std::vector<std::string> settled(const std::function<std::vector<std::string>()>& read, std::size_t count) {
    // Waits at most about 2 s (100 × 20 ms) and stops early once enough events are there. A
    // timeout is not reported here: the caller's comparison fails on the short list.
    for (int i = 0; i < 100 && read().size() < count; ++i) Sleep(20);
    // Leaves time for surplus events. Without this pause, a click sent twice could go unnoticed,
    // because the loop ends at the expected count.
    Sleep(100);
    return read();
}

TEST_F(Input, ClickLandsOnTheRoundedPixel) {
    Fixture f({"show:probe"});
    const auto& r = f.windows[0].rect;
    struct Case {
        double x, y;
        int expect_x, expect_y;
    };
    // Fractions go to the nearest pixel on each axis separately: offsets 100.4 and 80.6 become 100
    // and 81, so truncation would fail the second case.
    const std::vector<Case> cases = {
        {r.left + 100.0, r.top + 80.0, r.left + 100, r.top + 80},
        {r.left + 100.4, r.top + 80.6, r.left + 100, r.top + 81},
        {r.left + r.width - 10.0, r.top + r.height - 10.0, r.left + r.width - 10, r.top + r.height - 10},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const auto result = sa::platform::click(c.x, c.y);
        ASSERT_TRUE(result.ok) << result.error;
        expected.push_back("click 0 " + std::to_string(c.expect_x) + " " + std::to_string(c.expect_y));
    }
    EXPECT_EQ(settled([&] { return f.clicks(); }, expected.size()), expected);
}

TEST_F(Input, ChordsAndKeysAreVirtualKeysWithControlHeld) {
    Fixture f({"show:probe"});
    // Keys go to the foreground window, unlike clicks, which go to whatever lies under the
    // pointer.
    ASSERT_TRUE(test::bring_to_front(f.windows[0].handle));
    ASSERT_TRUE(sa::platform::key_chord(sa::platform::Key::control, sa::platform::Key::a).ok);
    ASSERT_TRUE(sa::platform::key_press(sa::platform::Key::del).ok);
    ASSERT_TRUE(sa::platform::key_chord(sa::platform::Key::control, sa::platform::Key::v).ok);
    ASSERT_TRUE(sa::platform::key_press(sa::platform::Key::escape).ok);
    // The second number is the virtual key code and the last one on a keydown tells whether
    // Control is down. Its 0 for Delete and Escape shows that the chord before them released
    // Control.
    const std::vector<std::string> expected = {
        "keydown 0 17 1", "keydown 0 65 1", "keyup 0 65", "keyup 0 17",  // Ctrl+A
        "keydown 0 46 0", "keyup 0 46",                                  // Delete
        "keydown 0 17 1", "keydown 0 86 1", "keyup 0 86", "keyup 0 17",  // Ctrl+V
        "keydown 0 27 0", "keyup 0 27",                                  // Escape
    };
    EXPECT_EQ(settled([&] { return f.keys(); }, expected.size()), expected);
}

TEST_F(Input, PointerInACornerStopsTheActionBeforeAnythingIsSent) {
    Fixture f({"show:probe"});
    ASSERT_TRUE(test::bring_to_front(f.windows[0].handle));
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    // The last pixel is origin plus size minus one: an origin of 0 and a width of 1280 give 1279.
    // The origin can be negative when a monitor lies left of or above the primary one.
    const int right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1;
    const int bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1;
    const auto& r = f.windows[0].rect;
    // The third point is two pixels in on both axes and must still count as a corner; three pixels
    // along one axis, tried after the loop, must not.
    for (const POINT p : {POINT{left, top}, POINT{right, top}, POINT{left + 2, bottom - 2}, POINT{right, bottom}}) {
        ASSERT_TRUE(SetCursorPos(p.x, p.y));
        // The target itself is valid, so only the pointer's place can cause the refusal.
        const auto clicked = sa::platform::click(r.left + 100, r.top + 80);
        EXPECT_FALSE(clicked.ok);
        EXPECT_TRUE(clicked.aborted);
        // The message names where the pointer was, not the point to be clicked.
        EXPECT_EQ(clicked.error, "автоматизация остановлена: указатель мыши в углу экрана (" + std::to_string(p.x) +
                                     ", " + std::to_string(p.y) + ")");
        EXPECT_TRUE(sa::platform::key_press(sa::platform::Key::del).aborted);
    }
    // Next to a corner but outside its reach, the action goes ahead.
    ASSERT_TRUE(SetCursorPos(left + 3, top));
    EXPECT_TRUE(sa::platform::key_press(sa::platform::Key::del).ok);
    // The log covers the whole test, so exactly one Delete pair also proves that the four aborted
    // presses sent nothing.
    EXPECT_EQ(settled([&] { return f.keys(); }, 2), (std::vector<std::string>{"keydown 0 46 0", "keyup 0 46"}));
    EXPECT_TRUE(f.clicks().empty());
}

// A point is clicked when it lies on the virtual screen after rounding, and refused with
// nothing sent otherwise; the same points as the Linux input's.
TEST_F(Input, ClicksOnlyPointsOnTheScreen) {
    const long left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const long width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const long right = left + width - 1, bottom = top + height - 1;
    const long mid_x = left + width / 2, mid_y = top + height / 2;
    struct Row {
        double x, y;
        bool on_screen;
        long px, py;  // after rounding
    };
    // The half-pixel rows expect halves to round away from zero: with left at 0, -0.5 becomes -1
    // and is refused, while -0.4 becomes 0 and is clicked.
    const std::vector<Row> rows = {
        {double(mid_x), double(mid_y), true, mid_x, mid_y},
        {double(left), double(mid_y), true, left, mid_y},  // on each edge
        {double(right), double(mid_y), true, right, mid_y},
        {double(mid_x), double(top), true, mid_x, top},
        {double(mid_x), double(bottom), true, mid_x, bottom},
        {left - 0.4, double(mid_y), true, left, mid_y},  // rounded onto an edge
        {right + 0.4, double(mid_y), true, right, mid_y},
        {left - 1.0, double(mid_y), false, left - 1, mid_y},  // just past each edge
        {right + 1.0, double(mid_y), false, right + 1, mid_y},
        {double(mid_x), top - 1.0, false, mid_x, top - 1},
        {double(mid_x), bottom + 1.0, false, mid_x, bottom + 1},
        {left - 0.5, double(mid_y), false, left - 1, mid_y},  // rounded past an edge
        {double(mid_x), bottom + 0.5, false, mid_x, bottom + 1},
        {left - 2000.0, top + 29.0, false, left - 2000, top + 29},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        // A known starting place, away from the edges, makes it visible below whether a refused
        // click moved the pointer.
        ASSERT_TRUE(SetCursorPos(300, 300));
        const auto result = sa::platform::click(row.x, row.y);
        POINT pointer{};
        ASSERT_TRUE(GetCursorPos(&pointer));
        // Being off the screen is an ordinary failure; the aborted flag is kept apart for the
        // fail-safe.
        EXPECT_FALSE(result.aborted);
        if (row.on_screen) {
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(pointer.x, row.px);
            EXPECT_EQ(pointer.y, row.py);
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error,
                      "click: point (" + std::to_string(row.px) + ", " + std::to_string(row.py) + ") is on no monitor");
            // The pointer has not moved, so the point was checked before any movement.
            EXPECT_EQ(pointer.x, 300);
            EXPECT_EQ(pointer.y, 300);
        }
    }
}

std::wstring clipboard_text() {
    std::wstring text;
    // Another process may have the clipboard open for a moment, so opening is retried for about 1
    // s.
    for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(20);
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
            // The memory still belongs to the clipboard, so the text is copied before unlocking
            // and the handle is not freed.
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

TEST(Clipboard, HoldsTheTextAsUnicode) {
    // The emoji needs a surrogate pair in UTF-16, the empty text is a valid value, and the CR LF
    // must come through unchanged.
    for (const std::string text : {"Обед до 14:00 🍲", "", "line\r\nnext"}) {
        std::string error;
        ASSERT_TRUE(sa::platform::set_clipboard_text(text, error)) << error;
        EXPECT_EQ(clipboard_text(), sa::platform::wide_from_utf8(text));
    }
}

TEST(Clipboard, WaitsBrieflyForAnotherProgramToLetGo) {
    Fixture f({"show:holder"}, {"--hold-clipboard", "300"});
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sa::platform::set_clipboard_text("после ожидания", error)) << error;
    // The bound is well below the 300 ms hold because part of the hold may pass before the clock
    // starts.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    // The holder had let go by itself before the text was set.
    EXPECT_EQ(test::read_lines(f.dir / "clipboard"), std::vector<std::string>{"released"});
    EXPECT_EQ(clipboard_text(), L"после ожидания");
}

TEST(Clipboard, GivesUpWithTheSystemsReasonWhenHeldLonger) {
    Fixture f({"show:holder"}, {"--hold-clipboard", "5000"});
    std::string error;
    EXPECT_FALSE(sa::platform::set_clipboard_text("x", error));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("OpenClipboard: ", 0), 0u) << error;
    EXPECT_NE(error.find("held by another program"), std::string::npos) << error;
}

TEST(Capture, TheWholeVirtualScreenAsBgraWithItsOrigin) {
    Fixture f({"show:red", "show:green"});
    // The windows overlap, so the order in front is fixed before their pixels are sampled.
    ASSERT_TRUE(test::bring_to_front(f.windows[1].handle));
    Sleep(200);
    std::string error;
    ASSERT_TRUE(sa::platform::capture_available(error)) << error;
    const auto shot = sa::platform::capture_screen(error);
    ASSERT_TRUE(shot) << error;
    // The size the test display was started with (scripts/test_windows.sh), one monitor at 0, 0.
    const char* size = std::getenv("SA_TEST_SCREEN_SIZE");
    ASSERT_NE(size, nullptr) << "SA_TEST_SCREEN_SIZE is set by scripts/test_windows.sh";
    EXPECT_EQ(std::to_string(shot->width) + "x" + std::to_string(shot->height), size);
    EXPECT_EQ(shot->origin_x, 0);
    EXPECT_EQ(shot->origin_y, 0);
    // Four bytes per pixel with no padding between rows, which the index computed below relies on.
    ASSERT_EQ(shot->bgra.size(), static_cast<std::size_t>(shot->width) * shot->height * 4);
    // Each window's client area is one colour: RGB((37i+200)%256, (91i+40)%256, (53i+120)%256).
    for (int i : {0, 1}) {
        const auto& r = f.windows[i].rect;
        // Left of where the windows overlap.
        const int x = r.left + 20 - shot->origin_x, y = r.top + r.height - 30 - shot->origin_y;
        const std::uint8_t* p = &shot->bgra[(static_cast<std::size_t>(y) * shot->width + x) * 4];
        const std::vector<int> got = {p[0], p[1], p[2], p[3]};
        // Blue comes first and alpha is opaque: window 0 gives 120, 40, 200 and window 1 gives
        // 173, 131, 237.
        const std::vector<int> want = {(53 * i + 120) % 256, (91 * i + 40) % 256, (37 * i + 200) % 256, 255};
        EXPECT_EQ(got, want) << "window " << i;
    }
}

// A rectangle of the screen: the part on the screen comes back with its place, the first
// window's colour where it lies; one with no pixel on the screen is refused.
TEST(Capture, AnAreaClippedToTheScreen) {
    Fixture f({"show:red"});
    ASSERT_TRUE(test::bring_to_front(f.windows[0].handle));
    Sleep(200);
    std::string error;
    const auto whole = sa::platform::capture_screen(error);
    ASSERT_TRUE(whole) << error;
    const auto& r = f.windows[0].rect;
    const int x = r.left + 20, y = r.top + r.height - 30;
    // The area starts ten pixels before the sample point on both axes, so that point is pixel (10,
    // 10) of the result, at byte (10 × 40 + 10) × 4 = 1640.
    const auto area = sa::platform::capture_area({x - 10, y - 10, 40, 30}, error);
    ASSERT_TRUE(area) << error;
    EXPECT_EQ(area->origin_x, x - 10);
    EXPECT_EQ(area->origin_y, y - 10);
    ASSERT_EQ(area->width, 40);
    ASSERT_EQ(area->height, 30);
    // An area also carries the size of the whole screen, beside its own.
    EXPECT_EQ(area->screen_width, whole->width);
    EXPECT_EQ(area->screen_height, whole->height);
    const std::uint8_t* p = &area->bgra[(static_cast<std::size_t>(10) * area->width + 10) * 4];
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{120, 40, 200, 255}));
    // Over the bottom right corner: what lies on the screen.
    const int right = whole->origin_x + whole->width, bottom = whole->origin_y + whole->height;
    // Here right and bottom are one past the last pixel, so starting 5 and 4 before them leaves 5
    // × 4 of the requested 50 × 50.
    const auto corner = sa::platform::capture_area({right - 5, bottom - 4, 50, 50}, error);
    ASSERT_TRUE(corner) << error;
    EXPECT_EQ(corner->width, 5);
    EXPECT_EQ(corner->height, 4);
    // Emptied so that the text found below can come only from the refused call.
    error.clear();
    EXPECT_FALSE(sa::platform::capture_area({right + 10, bottom + 10, 50, 50}, error));
    EXPECT_NE(error.find("no pixel on the screen"), std::string::npos) << error;
}

}  // namespace
