#include "platform/clipboard.hpp"

#include <cstring>

#include <windows.h>

#include "common/sleep.hpp"
#include "platform/windows/wide.hpp"

namespace sa::platform {

namespace {

// Another program may hold the clipboard open for a moment (a clipboard manager reading it).
constexpr int open_attempts = 50;
constexpr double open_retry_seconds = 0.02;

// EmptyClipboard gives the clipboard to the window that opened it; with no window the owner is
// null and SetClipboardData may refuse. A message-only window of our own serves.
struct OwnerWindow {
    HWND handle = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ~OwnerWindow() {
        if (handle != nullptr) DestroyWindow(handle);
    }
    OwnerWindow() = default;
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
};

}  // namespace

bool set_clipboard_text(const std::string& text, std::string& error) {
    const std::wstring wide = wide_from_utf8(text);
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    OwnerWindow owner;
    if (owner.handle == nullptr) {
        error = system_error("CreateWindowExW (clipboard owner)");
        return false;
    }
    bool opened = false;
    DWORD open_error = 0;
    for (int attempt = 0; attempt < open_attempts && !opened; ++attempt) {
        if (attempt > 0) sleep_seconds(open_retry_seconds);
        opened = OpenClipboard(owner.handle) != 0;
        if (!opened) open_error = GetLastError();
    }
    if (!opened) {
        error = system_error("OpenClipboard", open_error) + ", held by another program for " +
                std::to_string(static_cast<int>(open_attempts * open_retry_seconds * 1000)) + " ms";
        return false;
    }
    bool ok = false;
    if (!EmptyClipboard()) {
        error = system_error("EmptyClipboard");
    } else if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes); memory == nullptr) {
        error = system_error("GlobalAlloc");
    } else {
        if (void* p = GlobalLock(memory)) {
            std::memcpy(p, wide.c_str(), bytes);
            GlobalUnlock(memory);
            // On success the system owns the memory; on failure it is still ours to free.
            ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            if (!ok) error = system_error("SetClipboardData(CF_UNICODETEXT)");
        } else {
            error = system_error("GlobalLock");
        }
        if (!ok) GlobalFree(memory);
    }
    if (!CloseClipboard() && ok) {
        error = system_error("CloseClipboard");
        ok = false;
    }
    return ok;
}

// The system keeps the clipboard's data itself: no keeper process, and no argument starts one.
bool is_clipboard_keeper(int, const char* const*) { return false; }

int run_clipboard_keeper() { return 2; }

void prepare_clipboard() {}

}  // namespace sa::platform
