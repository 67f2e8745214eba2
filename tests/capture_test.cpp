// Screen capture on a real X server: known colours at known places come back as BGRA, of the
// whole screen and of a rectangle of it, clipped to the screen.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/capture.hpp"
#include "support/x_desktop.hpp"

namespace {

using sa::platform::capture_area;
using sa::platform::capture_available;
using sa::platform::capture_screen;

// Channels run from 0 to 255 but are held as int, so a difference between two of them can go
// negative without wrapping.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Lets a failure message print a colour in readable form.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

struct Box {
    int x, y, w, h;
    // The right and bottom edges are outside: x 40 with width 100 holds 40 to 139. Boxes that
    // touch therefore share no pixel.
    bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The root's background, a window on it and a window inside that one, each a plain colour the
// server paints itself, so no drawing has to wait for exposure.
struct Scene {
    // Stays null when the display cannot be opened; the tests assert on it before they use the
    // scene.
    Display* display = nullptr;
    Rgb background, outer, inner;  // as the server holds them
    Box outer_box{40, 30, 100, 60};
    Box inner_box{50, 40, 20, 20};  // on the screen; 10, 10 inside the outer window

    // Draws on the display that DISPLAY names. The scene has to outlive the captures, since the
    // server destroys a client's windows when its connection closes.
    Scene(Rgb want_background, Rgb want_outer, Rgb want_inner) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) return;
        const int screen = DefaultScreen(display);
        const Window root = RootWindow(display, screen);
        background = paint_root(root, want_background, screen);
        // Besides returning the pixel value, this fills in outer with the colour the server really
        // gave.
        const unsigned long outer_pixel = pixel(want_outer, screen, outer);
        const unsigned long inner_pixel = pixel(want_inner, screen, inner);
        const Window w =
            XCreateSimpleWindow(display, root, outer_box.x, outer_box.y, outer_box.w, outer_box.h, 0, 0, outer_pixel);
        // A child window is placed relative to its parent, so the screen position 50, 40 becomes
        // 10, 10 here. Both windows have a border of 0, which would otherwise shift the inner one.
        const Window c = XCreateSimpleWindow(display, w, inner_box.x - outer_box.x, inner_box.y - outer_box.y,
                                             inner_box.w, inner_box.h, 0, 0, inner_pixel);
        // The child is mapped before its parent, so both come into view together when the parent
        // is mapped.
        XMapWindow(display, c);
        XMapWindow(display, w);
        // Waits until the server has handled the requests above. Without it they could still sit
        // in this connection's buffer while the capture reads the screen.
        XSync(display, False);
    }
    ~Scene() {
        if (display != nullptr) XCloseDisplay(display);
    }
    // A copy would close the same display a second time.
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The inner box is asked first because it lies within the outer one, whose test would also
    // hold there.
    Rgb expected(int x, int y) const {
        return inner_box.holds(x, y) ? inner : outer_box.holds(x, y) ? outer : background;
    }

private:
    // X channels have 16 bits: times 257 turns 0x12 into 0x1212 and 0xff into 0xffff, and the
    // shift by 8 undoes it. XAllocColor overwrites the channels with the nearest colour the visual
    // can show, and that is what got receives, so a narrow visual is compared with its own
    // rounding.
    unsigned long pixel(Rgb want, int screen, Rgb& got) {
        XColor c{};
        c.red = static_cast<unsigned short>(want.r * 257);
        c.green = static_cast<unsigned short>(want.g * 257);
        c.blue = static_cast<unsigned short>(want.b * 257);
        XAllocColor(display, DefaultColormap(display, screen), &c);
        got = {c.red >> 8, c.green >> 8, c.blue >> 8};
        return c.pixel;
    }
    Rgb paint_root(Window root, Rgb want, int screen) {
        Rgb got;
        XSetWindowBackground(display, root, pixel(want, screen, got));
        // Setting the background changes nothing on the screen by itself; clearing the window
        // paints it.
        XClearWindow(display, root);
        return got;
    }
};

// One kind of X server and what to expect of it. Width and height are the expected screen size and
// are not passed on to the server: the tests ask for 320 by 240, and a setup that wants another
// size says so with -screen in server_args.
struct DisplaySetup {
    const char* name;
    std::vector<std::string> server_args;
    int width, height;
    Rgb background, outer, inner;
    int tolerance;  // narrow visuals round each channel
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DisplaySetup.
void PrintTo(const DisplaySetup& setup, std::ostream* os) { *os << setup.name; }

class Capture : public ::testing::TestWithParam<DisplaySetup> {};

// A captured pixel of this colour, opaque.
bool near(const std::uint8_t* p, Rgb want, int tolerance) {
    // The bytes lie in the order blue, green, red, alpha, so red is compared with p[2] and blue
    // with p[0].
    return std::abs(p[2] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
           std::abs(p[0] - want.b) <= tolerance && p[3] == 255;
}

TEST_P(Capture, ReturnsTheScreenAsBgra) {
    const DisplaySetup& setup = GetParam();
    // The desktop comes before the scene, which connects to it; destruction runs in reverse, so
    // the scene closes its connection while the desktop is still there.
    test::XDesktop desktop({.width = 320, .height = 240, .window_manager = false, .server_args = setup.server_args});
    const Scene scene(setup.background, setup.outer, setup.inner);
    ASSERT_NE(scene.display, nullptr);

    std::string error;
    ASSERT_TRUE(capture_available(error)) << error;
    const std::optional<sa::platform::ScreenImage> image = capture_screen(error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, setup.width);
    ASSERT_EQ(image->height, setup.height);
    EXPECT_EQ(image->origin_x, 0);
    EXPECT_EQ(image->origin_y, 0);
    // Rows follow each other without padding. This has to be an ASSERT, as the loop below indexes
    // the buffer by width and height.
    ASSERT_EQ(image->bgra.size(), static_cast<size_t>(setup.width) * setup.height * 4);

    int wrong = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            // Four bytes a pixel, row by row: at width 320, pixel 1, 2 starts at (2 * 320 + 1) * 4
            // = 2564.
            const std::uint8_t* p = &image->bgra[(static_cast<size_t>(y) * image->width + x) * 4];
            const Rgb want = scene.expected(x, y);
            const bool ok = std::abs(p[2] - want.r) <= setup.tolerance && std::abs(p[1] - want.g) <= setup.tolerance &&
                            std::abs(p[0] - want.b) <= setup.tolerance && p[3] == 255;
            // Counts each wrong pixel but describes the first five only, so a broken capture does
            // not flood the log.
            if (!ok && ++wrong <= 5)
                ADD_FAILURE() << "at " << x << ", " << y << ": " << Rgb{p[2], p[1], p[0]} << " alpha " << int{p[3]}
                              << ", expected " << want;
        }
    EXPECT_EQ(wrong, 0);
}

// Rectangles inside, across each edge and wholly off the screen: what lies on the screen comes
// back, with its place; nothing on it is a failure that says so. A whole capture after them is
// still right (they share its segment).
TEST_P(Capture, ReturnsTheAreaOnTheScreen) {
    const DisplaySetup& setup = GetParam();
    test::XDesktop desktop({.width = 320, .height = 240, .window_manager = false, .server_args = setup.server_args});
    const Scene scene(setup.background, setup.outer, setup.inner);
    ASSERT_NE(scene.display, nullptr);
    const int w = setup.width, h = setup.height;
    struct Area {
        const char* name;
        sa::platform::ScreenArea asked;
        std::optional<Box> got;  // none: refused
    };
    // The expected boxes are the overlap with the screen: from -10, -5 a size of 60 by 50 ends at
    // 50, 45, so 50 by 45 remains from 0, 0. The area at -50, -50 ends exactly at 0, which is
    // outside. In the far one, 2147483000 + 2000 is more than a 32-bit int holds, so a plain sum
    // of position and size would overflow.
    const Area areas[] = {
        {"around the windows", {35, 25, 50, 40}, Box{35, 25, 50, 40}},
        {"over the right and bottom edges", {w - 20, h - 10, 100, 100}, Box{w - 20, h - 10, 20, 10}},
        {"over the left and top edges", {-10, -5, 60, 50}, Box{0, 0, 50, 45}},
        {"larger than the screen", {-1, -1, w + 2, h + 2}, Box{0, 0, w, h}},
        {"one pixel", {w - 1, h - 1, 1, 1}, Box{w - 1, h - 1, 1, 1}},
        {"right of the screen", {w, 0, 10, 10}, std::nullopt},
        {"above and left of it", {-50, -50, 50, 50}, std::nullopt},
        {"far beyond it", {2147483000, 2147483000, 2000, 2000}, std::nullopt},
        {"empty", {10, 10, 0, 10}, std::nullopt},
    };
    for (const Area& a : areas) {
        SCOPED_TRACE(a.name);
        std::string error;
        const std::optional<sa::platform::ScreenImage> image = capture_area(a.asked, error);
        if (!a.got) {
            EXPECT_FALSE(image);
            EXPECT_NE(error.find("no pixel on the screen"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->origin_x, a.got->x);
        EXPECT_EQ(image->origin_y, a.got->y);
        ASSERT_EQ(image->width, a.got->w);
        ASSERT_EQ(image->height, a.got->h);
        // The screen size is that of the whole screen, also when the image is only a part of it.
        EXPECT_EQ(image->screen_width, w);
        EXPECT_EQ(image->screen_height, h);
        ASSERT_EQ(image->bgra.size(), static_cast<size_t>(image->width) * image->height * 4);
        int wrong = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                const std::uint8_t* p = &image->bgra[(static_cast<size_t>(y) * image->width + x) * 4];
                // Image coordinates start at the clipped origin: with origin 35, 25, the image's
                // pixel 5, 5 is 40, 30 on the screen, the outer window's corner.
                const Rgb want = scene.expected(image->origin_x + x, image->origin_y + y);
                if (!near(p, want, setup.tolerance) && ++wrong <= 5)
                    ADD_FAILURE() << "at " << x << ", " << y << ": " << Rgb{p[2], p[1], p[0]} << ", expected " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
    std::string error;
    const auto whole = capture_screen(error);
    ASSERT_TRUE(whole) << error;
    ASSERT_EQ(whole->width, w);
    const std::uint8_t* inner = &whole->bgra[(static_cast<size_t>(scene.inner_box.y) * w + scene.inner_box.x) * 4];
    EXPECT_TRUE(near(inner, scene.inner, setup.tolerance));
    // The bottom right pixel; a capture cut short or with rows out of step would likely miss the
    // background here.
    const std::uint8_t* last = &whole->bgra[(static_cast<size_t>(h) * w - 1) * 4];
    EXPECT_TRUE(near(last, scene.background, setup.tolerance));
}

// The second setup turns the MIT-SHM extension off, which leaves XGetImage as the way to read the
// screen. The setup names become part of the test names, where GoogleTest takes letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Displays, Capture,
    ::testing::Values(
        DisplaySetup{"mit_shm", {}, 320, 240, {0x12, 0x34, 0x56}, {0xfe, 0x80, 0x01}, {0x00, 0xff, 0x7f}, 0},
        DisplaySetup{"get_image",
                     {"-extension", "MIT-SHM"},
                     320,
                     240,
                     {0x12, 0x34, 0x56},
                     {0xfe, 0x80, 0x01},
                     {0x00, 0xff, 0x7f},
                     0},
        // An odd width makes rows of 16-bit pixels padded.
        DisplaySetup{"depth_16",
                     {"-screen", "0", "301x200x16"},
                     301,
                     200,
                     {0x10, 0x80, 0xf0},
                     {0xff, 0xff, 0xff},
                     {0xff, 0x00, 0x00},
                     1},
        DisplaySetup{"depth_8_indexed",
                     {"-screen", "0", "301x200x8"},
                     301,
                     200,
                     {0x00, 0x00, 0xff},
                     {0xff, 0xff, 0x00},
                     {0xff, 0x00, 0x00},
                     1}),
    [](const ::testing::TestParamInfo<DisplaySetup>& info) { return std::string(info.param.name); });

// Reading the folder takes a descriptor of its own, which is counted too. It is in each result
// alike, so compare two results rather than use one as an exact number.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Segments this process created that still exist.
int own_shm_segments() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // header
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, creator;
        // The fifth column of the table is the process id of the creator; the columns after it are
        // not needed.
        if (fields >> key >> id >> perms >> size >> creator && creator == ::getpid()) ++n;
    }
    return n;
}

// Captures after the first take nothing more: one kept segment and connection with MIT-SHM,
// nothing at all without it, and a display that went away leaves nothing behind.
TEST(CaptureResources, NothingPilesUp) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-extension", "MIT-SHM"}}) {
        const bool shm = args.empty();
        SCOPED_TRACE(shm ? "MIT-SHM" : "XGetImage");
        // Taken before the desktop exists, so that at the end its descriptors and the capture's
        // connection must both be gone.
        const int before = open_descriptors();
        {
            test::XDesktop desktop({.width = 640, .height = 480, .window_manager = false, .server_args = args});
            std::string error;
            ASSERT_TRUE(capture_screen(error)) << error;
            // Counted after the first capture, which may open what is then kept; the six captures
            // that follow must not raise it.
            const int descriptors = open_descriptors();
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(capture_screen(error)) << error;
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(capture_area({10 * i, 20, 100, 50}, error)) << error;
            EXPECT_EQ(open_descriptors(), descriptors);
            EXPECT_EQ(own_shm_segments(), shm ? 1 : 0);
        }
        // The next capture finds the display gone and lets the kept one go.
        std::string error;
        EXPECT_FALSE(capture_screen(error));
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_EQ(own_shm_segments(), 0);
    }
}

// Remembers DISPLAY and puts it back after the test, unset if it was unset, so that tests run
// later in this process find it as it was.
class NoDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* d = std::getenv("DISPLAY")) saved = d;
    }
    void TearDown() override {
        if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    std::optional<std::string> saved;
};

TEST_F(NoDisplay, ReportsTheDisplayThatFailed) {
    struct Case {
        const char* display;  // null: not set
        const char* named;
    };
    // The display's name is expected within its quotes, so the message has to quote what it tried.
    for (const Case& c : {Case{nullptr, "DISPLAY is not set"}, Case{":4711", "\":4711\""}}) {
        SCOPED_TRACE(c.named);
        if (c.display) ::setenv("DISPLAY", c.display, 1);
        else ::unsetenv("DISPLAY");
        std::string error;
        EXPECT_FALSE(capture_available(error));
        EXPECT_NE(error.find("XOpenDisplay"), std::string::npos) << error;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        // Emptied between calls, or the text left by the previous call would satisfy the checks on
        // the next one.
        error.clear();
        EXPECT_FALSE(capture_screen(error));
        EXPECT_NE(error.find("XOpenDisplay"), std::string::npos) << error;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        error.clear();
        EXPECT_FALSE(capture_area({0, 0, 10, 10}, error));
        EXPECT_NE(error.find("XOpenDisplay"), std::string::npos) << error;
    }
}

}  // namespace
