// Captures the screen with the program's own capture and writes it as a PNG, for the
// image-search benchmark's corpus, or a part of it (screen coordinates), as a template is cut.
//
//   corpus_shot OUT.png [X Y WIDTH HEIGHT]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/capture.hpp"

// OpenCV 4.6's headers mix enumerations in arithmetic, which C++20 warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: %s OUT.png [X Y WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    std::string error;
    auto image = sa::platform::capture_screen(error);
    if (!image) {
        std::fprintf(stderr, "corpus_shot: %s\n", error.c_str());
        return 1;
    }
    try {
        const cv::Mat bgra(image->height, image->width, CV_8UC4, image->bgra.data());
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        if (argc == 6) {
            const cv::Rect part(std::atoi(argv[2]) - image->origin_x, std::atoi(argv[3]) - image->origin_y,
                                std::atoi(argv[4]), std::atoi(argv[5]));
            bgr = bgr(part);
        }
        if (!cv::imwrite(argv[1], bgr)) {
            std::fprintf(stderr, "corpus_shot: imwrite(%s) failed\n", argv[1]);
            return 1;
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "corpus_shot: %s\n", e.what());
        return 1;
    }
    return 0;
}
