/*
 * Copies pixels of the Windows desktop into a top-down image of four bytes per pixel. Both
 * captures first ask for the virtual screen, the box around all monitors, and then go through
 * `copy_screen`; the area capture clips its rectangle to that box beforehand. The pixels pass from
 * the screen's device context to a bitmap in memory, and from there to the image's own buffer. The
 * small structs release the GDI handles on every return path.
 */
#include "platform/capture.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

// `GetDC(nullptr)` lends the device context of the whole screen, which goes back through
// ReleaseDC, whereas a created one is deleted. Copying is off, as a copy would release the handle
// twice.
struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ~ScreenDc() {
        if (dc != nullptr) ReleaseDC(nullptr, dc);
    }
    ScreenDc() = default;
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
};

struct MemoryDc {
    HDC dc;
    explicit MemoryDc(HDC screen) : dc(CreateCompatibleDC(screen)) {}
    ~MemoryDc() {
        if (dc != nullptr) DeleteDC(dc);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
};

struct Section {
    HBITMAP bitmap = nullptr;
    ~Section() {
        if (bitmap != nullptr) DeleteObject(bitmap);
    }
    Section() = default;
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
};

}  // namespace

// Looks only at the screen's size; a capture can still fail after this gave true.
bool capture_available(std::string& error) {
    if (GetSystemMetrics(SM_CXVIRTUALSCREEN) <= 0 || GetSystemMetrics(SM_CYVIRTUALSCREEN) <= 0) {
        error = "GetSystemMetrics(SM_CXVIRTUALSCREEN): no screen on this desktop";
        return false;
    }
    return true;
}

namespace {

// The pixels of `part` of the virtual screen, in screen points.
std::optional<ScreenImage> copy_screen(const ScreenArea& part, std::string& error) {
    ScreenImage image;
    // The origin is negative when a monitor lies left of or above the primary one; it doubles as
    // the source position for BitBlt.
    image.origin_x = part.left;
    image.origin_y = part.top;
    image.width = part.width;
    image.height = part.height;
    ScreenDc screen;
    if (screen.dc == nullptr) {
        error = system_error("GetDC");
        return std::nullopt;
    }
    MemoryDc memory(screen.dc);
    if (memory.dc == nullptr) {
        error = system_error("CreateCompatibleDC");
        return std::nullopt;
    }
    // Top-down (negative height) 32-bit rows: blue, green, red, unused, with no row padding.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // Declared last and so destroyed first: the bitmap, then the memory context, then the
    // screen's.
    Section section;
    section.bitmap = CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section.bitmap == nullptr || bits == nullptr) {
        error = system_error("CreateDIBSection");
        return std::nullopt;
    }
    // A bitmap cannot be deleted while a context holds it, so the earlier object is kept and put
    // back before `section` ends.
    HGDIOBJ previous = SelectObject(memory.dc, section.bitmap);
    const BOOL copied = BitBlt(memory.dc, 0, 0, image.width, image.height, screen.dc, image.origin_x, image.origin_y,
                               SRCCOPY | CAPTUREBLT);
    // Read at once, before the calls below can change it.
    const DWORD code = GetLastError();
    // GDI may queue its drawing; the flush finishes it before the pixels are read directly through
    // `bits`.
    GdiFlush();
    SelectObject(memory.dc, previous);
    if (!copied) {
        error = system_error("BitBlt", code);
        return std::nullopt;
    }
    // The cast comes first so that the product is formed in std::size_t: 1920x1080 gives 8294400
    // bytes.
    const std::size_t size = static_cast<std::size_t>(image.width) * image.height * 4;
    image.bgra.resize(size);
    std::memcpy(image.bgra.data(), bits, size);
    // GDI leaves the fourth byte undefined; the screen is opaque.
    for (std::size_t i = 3; i < size; i += 4) image.bgra[i] = 255;
    return image;
}

// The virtual screen, or none with why.
std::optional<ScreenArea> virtual_screen(std::string& error) {
    const ScreenArea whole{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                           GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    if (whole.width <= 0 || whole.height <= 0) {
        error = "GetSystemMetrics(SM_CXVIRTUALSCREEN): no screen on this desktop";
        return std::nullopt;
    }
    return whole;
}

}  // namespace

std::optional<ScreenImage> capture_screen(std::string& error) {
    const auto whole = virtual_screen(error);
    if (!whole) return std::nullopt;
    return copy_screen(*whole, error);
}

// On a 1920x1080 screen at 0,0, an area of 300x200 at -100,1000 is clipped to left 0, top 1000,
// right 200 and bottom 1080, so a 200x80 image comes back with its origin at 0,1000.
std::optional<ScreenImage> capture_area(const ScreenArea& area, std::string& error) {
    const auto whole = virtual_screen(error);
    if (!whole) return std::nullopt;
    // In 64 bits: a rectangle's far edge may lie beyond what an int holds.
    const int left = std::max(area.left, whole->left), top = std::max(area.top, whole->top);
    const long long right =
        std::min(static_cast<long long>(area.left) + area.width, static_cast<long long>(whole->left) + whole->width);
    const long long bottom =
        std::min(static_cast<long long>(area.top) + area.height, static_cast<long long>(whole->top) + whole->height);
    if (area.width <= 0 || area.height <= 0 || right <= left || bottom <= top) {
        error = "the area " + std::to_string(area.width) + "x" + std::to_string(area.height) + " at " +
                std::to_string(area.left) + "," + std::to_string(area.top) + " has no pixel on the screen (" +
                std::to_string(whole->width) + "x" + std::to_string(whole->height) + " at " +
                std::to_string(whole->left) + "," + std::to_string(whole->top) + ")";
        return std::nullopt;
    }
    // Both differences fit an int, since the clipped area is no larger than the virtual screen.
    auto image = copy_screen({left, top, static_cast<int>(right - left), static_cast<int>(bottom - top)}, error);
    if (image) {
        image->screen_left = whole->left, image->screen_top = whole->top;
        image->screen_width = whole->width, image->screen_height = whole->height;
    }
    return image;
}

}  // namespace sa::platform
