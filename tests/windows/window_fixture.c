/* Windows for tests of window lookup, input, capture and clipboard (run under Wine). Each SPEC
   makes one top-level window; what the windows received goes to files in <dir>, all UTF-8
   without BOM, lines ending in "\n":
     <dir>/windows    "<i> <hwnd decimal> <L> <T> <W> <H> <visible 0/1> <title>" per SPEC
     <dir>/ready      empty, created once every window exists and the shown ones are painted
     <dir>/clicks     "click <i> <screen x> <screen y>" per WM_LBUTTONDOWN, appended
     <dir>/keys       "keydown <i> <vk> <ctrl 0/1>" / "keyup <i> <vk>", appended
     <dir>/clipboard  "released" when the held clipboard is closed, or "error N" if it could not
                      be opened
   Window i is at screen (60 + 50i, 40 + 40i), (320 + 20i) x (200 + 10i) outside, and its client
   area is filled with RGB((37i+200)%256, (91i+40)%256, (53i+120)%256).
   With --hang it stops taking messages once it is ready, as a hung program does; with
   --hang-on-object it answers every message but never returns from the first WM_GETOBJECT, as
   a program stuck while it answers the accessibility tree does.
   Usage: window_fixture.exe <dir> [--hold-clipboard MS] [--hang] [--hang-on-object] SPEC...
          SPEC: show:<title> | hide:<title> | min:<title> (shown minimised)
   Build: x86_64-w64-mingw32-gcc-posix -O2 -Wall -municode -static -mwindows
          window_fixture.c -o window_fixture.exe -luser32 -lgdi32 */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include <windowsx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "helper_files.h"

enum { MSG_SHOWN = WM_APP + 1 };
enum { TIMER_SETTLE = 1, TIMER_CLIPBOARD = 2 };

typedef struct {
    HWND hwnd;
    const wchar_t* title;
    int shown; /* 0 hidden, 1 shown, 2 shown minimised */
    HBRUSH brush;
} Window;

static Window* windows;
static int count;
static int hold_ms = -1;
static int hang;
static int hang_on_object;
static RECT* last_rects;
static int settle_ticks, stable_ticks;

/* ---- windows ---- */

static COLORREF colour_of(int i) { return RGB((37 * i + 200) % 256, (91 * i + 40) % 256, (53 * i + 120) % 256); }

static void report_windows(void) {
    size_t room = 4096, used = 0;
    char* out = malloc(room);
    if (!out) return;
    out[0] = 0;
    for (int i = 0; i < count; i++) {
        RECT r;
        GetWindowRect(windows[i].hwnd, &r);
        int tsize = 0;
        char* title = utf8_of(windows[i].title, -1, &tsize);
        if (!title) continue;
        size_t need = (size_t)tsize + 160;
        if (used + need > room) {
            while (used + need > room) room *= 2;
            char* bigger = realloc(out, room);
            if (!bigger) {
                free(title);
                break;
            }
            out = bigger;
        }
        used += (size_t)snprintf(out + used, room - used, "%d %llu %ld %ld %ld %ld %d %s\n", i,
                                 (unsigned long long)(ULONG_PTR)windows[i].hwnd, (long)r.left, (long)r.top,
                                 (long)(r.right - r.left), (long)(r.bottom - r.top),
                                 IsWindowVisible(windows[i].hwnd) ? 1 : 0, title);
        free(title);
    }
    write_file(L"windows", out, (int)used);
    free(out);
}

static void CALLBACK release_clipboard(HWND w, UINT msg, UINT_PTR id, DWORD time) {
    (void)msg;
    (void)time;
    KillTimer(w, id);
    CloseClipboard();
    append_line(L"clipboard", "released");
}

static void hold_clipboard(void) {
    HWND owner = count > 0 ? windows[0].hwnd : NULL;
    if (!OpenClipboard(owner)) {
        char line[64];
        int n = snprintf(line, sizeof line, "error %lu\n", (unsigned long)GetLastError());
        write_file(L"clipboard", line, n);
        return;
    }
    SetTimer(owner, TIMER_CLIPBOARD, (UINT)hold_ms, release_clipboard);
}

static void all_painted(void) {
    report_windows();
    if (hold_ms >= 0) hold_clipboard();
    write_file(L"ready", "", 0);
    /* A program that stopped taking its messages: every message sent to its windows waits. */
    if (hang) Sleep(INFINITE);
}

/* Whether no window moved since the last look (a window manager may place them after mapping). */
static int rects_stable(void) {
    int stable = 1;
    for (int i = 0; i < count; i++) {
        RECT r;
        GetWindowRect(windows[i].hwnd, &r);
        if (!EqualRect(&r, &last_rects[i])) stable = 0;
        last_rects[i] = r;
    }
    return stable;
}

static int index_of(HWND w) { return (int)GetWindowLongPtrW(w, GWLP_USERDATA); }

static LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE: {
            const CREATESTRUCTW* cs = (const CREATESTRUCTW*)lp;
            SetWindowLongPtrW(w, GWLP_USERDATA, (LONG_PTR)cs->lpCreateParams);
            break;
        }
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(w, &r);
            FillRect((HDC)wp, &r, windows[index_of(w)].brush);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            FillRect(dc, &ps.rcPaint, windows[index_of(w)].brush);
            EndPaint(w, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ClientToScreen(w, &p);
            char line[96];
            snprintf(line, sizeof line, "click %d %ld %ld", index_of(w), (long)p.x, (long)p.y);
            append_line(L"clicks", line);
            return 0;
        }
        case WM_KEYDOWN: {
            char line[96];
            snprintf(line, sizeof line, "keydown %d %u %d", index_of(w), (unsigned)wp,
                     GetKeyState(VK_CONTROL) < 0 ? 1 : 0);
            append_line(L"keys", line);
            return 0;
        }
        case WM_GETOBJECT:
            if (hang_on_object) Sleep(INFINITE);
            break;
        case WM_KEYUP: {
            char line[96];
            snprintf(line, sizeof line, "keyup %d %u", index_of(w), (unsigned)wp);
            append_line(L"keys", line);
            return 0;
        }
        case MSG_SHOWN:
            /* Every shown window has been painted; wait until the window manager (if any) has stopped
           moving them, then report. */
            rects_stable();
            SetTimer(w, TIMER_SETTLE, 50, NULL);
            return 0;
        case WM_TIMER:
            if (wp == TIMER_SETTLE) {
                if (rects_stable()) stable_ticks++;
                else stable_ticks = 0;
                if (stable_ticks >= 3 || ++settle_ticks >= 40) {
                    KillTimer(w, TIMER_SETTLE);
                    all_painted();
                }
                return 0;
            }
            break;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

static int usage(void) {
    fwprintf(stderr,
             L"usage: window_fixture.exe <dir> [--hold-clipboard MS] [--hang] [--hang-on-object] "
             L"show:<title>|hide:<title>|min:<title>...\n");
    return 2;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return usage();
    dir = argv[1];
    int first = 2;
    if (argc > 3 && wcscmp(argv[2], L"--hold-clipboard") == 0) {
        wchar_t* end = NULL;
        long ms = wcstol(argv[3], &end, 10);
        if (!end || *end || ms < 0) return usage();
        hold_ms = (int)ms;
        first = 4;
    }
    if (argc > first && wcscmp(argv[first], L"--hang") == 0) {
        hang = 1;
        first++;
    }
    if (argc > first && wcscmp(argv[first], L"--hang-on-object") == 0) {
        hang_on_object = 1;
        first++;
    }
    count = argc - first;
    windows = calloc((size_t)(count > 0 ? count : 1), sizeof *windows);
    last_rects = calloc((size_t)(count > 0 ? count : 1), sizeof *last_rects);
    if (!windows || !last_rects) return 1;
    for (int i = 0; i < count; i++) {
        const wchar_t* spec = argv[first + i];
        if (wcsncmp(spec, L"show:", 5) == 0) windows[i].shown = 1;
        else if (wcsncmp(spec, L"hide:", 5) == 0) windows[i].shown = 0;
        else if (wcsncmp(spec, L"min:", 4) == 0) windows[i].shown = 2;
        else return usage();
        windows[i].title = wcschr(spec, L':') + 1;
        windows[i].brush = CreateSolidBrush(colour_of(i));
    }

    HINSTANCE inst = GetModuleHandleW(NULL);
    WNDCLASSEXW wc = {0};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hIcon = LoadIconW(NULL, (LPCWSTR)IDI_APPLICATION);
    wc.hbrBackground = NULL;
    wc.lpszClassName = L"WindowFixtureWindow";
    if (!RegisterClassExW(&wc)) return 1;

    for (int i = 0; i < count; i++) {
        windows[i].hwnd =
            CreateWindowExW(0, wc.lpszClassName, windows[i].title, WS_OVERLAPPEDWINDOW, 60 + 50 * i, 40 + 40 * i,
                            320 + 20 * i, 200 + 10 * i, NULL, NULL, inst, (LPVOID)(INT_PTR)i);
        if (!windows[i].hwnd) return 1;
    }
    for (int i = 0; i < count; i++) {
        if (!windows[i].shown) continue;
        ShowWindow(windows[i].hwnd, windows[i].shown == 2 ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
        UpdateWindow(windows[i].hwnd);
    }

    if (count > 0) {
        PostMessageW(windows[0].hwnd, MSG_SHOWN, 0, 0);
    } else {
        all_painted();
    }

    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
