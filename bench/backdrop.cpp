// Fills the X display's root window with screenshots of real programs, as a busy desktop: the
// committed widget-factory screenshots side by side, some turned round, so that no control of
// the stand-in is among them. The picture stays after the program ends (RetainPermanent).
//
//   backdrop SCREENSHOT...
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <algorithm>
#include <vector>

// OpenCV 4.6's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCREENSHOT...\n", argv[0]);
        return 2;
    }
    std::vector<cv::Mat> shots;
    for (int i = 1; i < argc; ++i) {
        cv::Mat m = cv::imread(argv[i], cv::IMREAD_COLOR);
        if (m.empty()) {
            std::fprintf(stderr, "backdrop: cannot read %s\n", argv[i]);
            return 1;
        }
        for (const int code : {1, 0, -1}) {
            cv::Mat turned;
            cv::flip(m, turned, code);
            shots.push_back(turned);
        }
        shots.push_back(m);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "backdrop: XOpenDisplay failed\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    if (DefaultDepth(display, screen) != 24) {
        std::fprintf(stderr, "backdrop: needs a 24-bit display\n");
        return 1;
    }
    cv::Mat picture(height, width, CV_8UC4);
    std::size_t next = 0;
    for (int y = 0; y < height; y += shots[0].rows)
        for (int x = 0; x < width; x += shots[0].cols) {
            const cv::Mat& s = shots[next++ % shots.size()];
            const cv::Rect r(x, y, std::min(s.cols, width - x), std::min(s.rows, height - y));
            cv::Mat bgra;
            cv::cvtColor(s(cv::Rect(0, 0, r.width, r.height)), bgra, cv::COLOR_BGR2BGRA);
            bgra.copyTo(picture(r));
        }
    const Window root = RootWindow(display, screen);
    const Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(picture.data), width, height, 32, width * 4);
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr;  // the Mat's
    XDestroyImage(image);
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSetCloseDownMode(display, RetainPermanent);
    XCloseDisplay(display);
    return 0;
}
