#include "platform/capture.hpp"

#include <cstring>

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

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

bool capture_available(std::string& error) {
    if (GetSystemMetrics(SM_CXVIRTUALSCREEN) <= 0 || GetSystemMetrics(SM_CYVIRTUALSCREEN) <= 0) {
        error = "GetSystemMetrics(SM_CXVIRTUALSCREEN): no screen on this desktop";
        return false;
    }
    return true;
}

std::optional<ScreenImage> capture_screen(std::string& error) {
    ScreenImage image;
    image.origin_x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    image.origin_y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    image.width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    image.height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (image.width <= 0 || image.height <= 0) {
        error = "GetSystemMetrics(SM_CXVIRTUALSCREEN): no screen on this desktop";
        return std::nullopt;
    }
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
    Section section;
    section.bitmap = CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section.bitmap == nullptr || bits == nullptr) {
        error = system_error("CreateDIBSection");
        return std::nullopt;
    }
    HGDIOBJ previous = SelectObject(memory.dc, section.bitmap);
    const BOOL copied = BitBlt(memory.dc, 0, 0, image.width, image.height, screen.dc, image.origin_x, image.origin_y,
                               SRCCOPY | CAPTUREBLT);
    const DWORD code = GetLastError();
    GdiFlush();
    SelectObject(memory.dc, previous);
    if (!copied) {
        error = system_error("BitBlt", code);
        return std::nullopt;
    }
    const std::size_t size = static_cast<std::size_t>(image.width) * image.height * 4;
    image.bgra.resize(size);
    std::memcpy(image.bgra.data(), bits, size);
    // GDI leaves the fourth byte undefined; the screen is opaque.
    for (std::size_t i = 3; i < size; i += 4) image.bgra[i] = 255;
    return image;
}

}  // namespace sa::platform
