#include "platform/linux/pixels.hpp"

#include <X11/Xutil.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace sa::platform::x11 {

namespace {

// Where a channel's bits lie in a pixel value, and how to widen them to 8 bits.
struct Channel {
    unsigned long mask;
    int shift = 0;
    unsigned long max = 0;
    explicit Channel(unsigned long m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1) == 0) ++shift;
        max = mask >> shift;
    }
    std::uint8_t operator()(unsigned long pixel) const {
        return max == 0 ? 0 : static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    }
};

bool is_little_endian() {
    const std::uint16_t probe = 1;
    return *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
}

// Colours of an indexed visual, by pixel value.
std::vector<XColor> colour_table(Display* display, const Visual* visual, int screen) {
    std::vector<XColor> colours(static_cast<size_t>(visual->map_entries));
    for (size_t i = 0; i < colours.size(); ++i) colours[i].pixel = i;
    XQueryColors(display, DefaultColormap(display, screen), colours.data(), static_cast<int>(colours.size()));
    return colours;
}

// glibc serves a block as large as a screen's pixels from its own mapping, unmapped when freed, so
// that every capture writes to fresh pages, each faulted in and cleared by the kernel: a quarter
// of a second for 3840x2160 where faults are dear (under a hypervisor), against 15 ms for the
// copy itself. Kept in the heap instead, a capture reuses the pages of the one before it. glibc
// takes thresholds up to 32 MiB (a 3840x2160 screen's pixels fit); a larger screen keeps its
// default.
void keep_pages_for_next_capture(size_t bytes) {
#ifdef __GLIBC__
    constexpr size_t most = size_t{32} << 20;
    if (bytes >= most) return;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(most));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * most));
#else
    (void)bytes;
#endif
}

// The first capture still faults its block in, 4 KiB at a time: 8,100 faults for a 3840x2160
// screen, each dear under a hypervisor that shadows page tables (a fifth of a second there),
// and as many entries torn down again when the process ends. Transparent huge pages, where the
// system offers them on request, serve the same block in 2 MiB pages. Advice only: a kernel
// without them, or one that refuses, leaves the pages as they were.
void ask_for_huge_pages(std::uint8_t* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data, (void)bytes;
#endif
}

}  // namespace

ScreenImage to_bgra(const XImage& image, const std::vector<XColor>* colours) {
    ScreenImage out;
    out.width = image.width;
    out.height = image.height;
    const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
    keep_pages_for_next_capture(bytes);
    out.bgra.reserve(bytes);
    ask_for_huge_pages(out.bgra.data(), bytes);
    out.bgra.resize(bytes);
    const size_t row_bytes = static_cast<size_t>(image.width) * 4;
    auto* dst = out.bgra.data();

    // The usual 24- and 32-bit layout is already blue, green, red, padding in memory. The
    // padding byte is undefined: each pixel is copied with it set, in one pass the compiler
    // vectorises.
    if (image.bits_per_pixel == 32 && image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
        image.blue_mask == 0xff && (image.byte_order == LSBFirst) == is_little_endian()) {
        const std::uint32_t opaque = is_little_endian() ? 0xff000000u : 0xffu;
        for (int y = 0; y < image.height; ++y) {
            std::uint8_t* row = dst + y * row_bytes;
            const char* from = image.data + static_cast<size_t>(y) * image.bytes_per_line;
            for (size_t i = 0; i < row_bytes; i += 4) {
                std::uint32_t pixel;
                std::memcpy(&pixel, from + i, 4);
                pixel |= opaque;
                std::memcpy(row + i, &pixel, 4);
            }
        }
        return out;
    }

    const Channel red(image.red_mask), green(image.green_mask), blue(image.blue_mask);
    auto* source = const_cast<XImage*>(&image);  // XGetPixel takes a non-const image
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* p = dst + y * row_bytes;
        for (int x = 0; x < image.width; ++x, p += 4) {
            const unsigned long pixel = XGetPixel(source, x, y);
            if (colours != nullptr) {
                const XColor* c = pixel < colours->size() ? &(*colours)[pixel] : nullptr;
                p[0] = c ? static_cast<std::uint8_t>(c->blue >> 8) : 0;
                p[1] = c ? static_cast<std::uint8_t>(c->green >> 8) : 0;
                p[2] = c ? static_cast<std::uint8_t>(c->red >> 8) : 0;
            } else {
                p[0] = blue(pixel);
                p[1] = green(pixel);
                p[2] = red(pixel);
            }
            p[3] = 255;
        }
    }
    return out;
}

ScreenImage screen_to_bgra(Display* display, int screen, const Visual* visual, const XImage& image) {
    const bool indexed = visual->c_class != TrueColor && visual->c_class != DirectColor;
    if (!indexed) return to_bgra(image, nullptr);
    const std::vector<XColor> colours = colour_table(display, visual, screen);
    return to_bgra(image, &colours);
}

}  // namespace sa::platform::x11
