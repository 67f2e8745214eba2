/* A stand-in for the messenger in Windows desktop tests (run under Wine): an icon button, a
   status text field with its label and a save button at fixed places in one top-level window.
   Active Accessibility finds them by name: the owner-drawn icon is "Set a status" (its window
   text, never drawn), the field takes the name "Status" from the label right before it, and the
   save button is "Save". It lays itself out for the system's DPI, as a DPI-aware program does:
   every size and place inside the window is given at 96 DPI and scaled by DPI / 96, and the
   system's GUI font is already sized for its DPI. What it received goes to files the test reads, all UTF-8 without BOM,
   lines ending in "\n":
     <dir>/events    one line per icon or save click ("icon", "save"), appended
     <dir>/saved     the field's text at the last save, UTF-8 byte for byte (no newline)
     <dir>/geometry  "window|icon|field|save L T W H" in screen coordinates (GetWindowRect)
     <dir>/ready     empty, created after geometry once the window is shown and painted
   Whole files are written to a temporary name and renamed into place.
   Usage: standin_messenger_win.exe <dir> <window title> [initial text]
   Build: x86_64-w64-mingw32-gcc-posix -O2 -Wall -municode -static -mwindows
          standin_messenger_win.c -o standin_messenger_win.exe -luser32 -lgdi32 */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "helper_files.h"

enum { ID_ICON = 101, ID_FIELD = 102, ID_SAVE = 103 };
enum { MSG_SHOWN = WM_APP + 1 };
enum { TIMER_SETTLE = 1 };

static HWND window, icon, label, field, save;
static int dpi = USER_DEFAULT_SCREEN_DPI;
static WNDPROC field_proc;
static RECT last_rect;
static int settle_ticks, stable_ticks;

/* ---- the window ---- */

/* A length given at 96 DPI, at the DPI the window is drawn at. */
static int px(int at_96) { return MulDiv(at_96, dpi, USER_DEFAULT_SCREEN_DPI); }

static void on_save(void) {
    int len = GetWindowTextLengthW(field);
    wchar_t* text = calloc((size_t)len + 1, sizeof *text);
    if (!text) return;
    len = GetWindowTextW(field, text, len + 1);
    int size = 0;
    char* bytes = utf8_of(text, len, &size);
    if (bytes) write_file(L"saved", bytes, size);
    free(bytes);
    free(text);
    append_line(L"events", "save");
}

static int put_rect(char* out, size_t room, const char* name, HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    return snprintf(out, room, "%s %ld %ld %ld %ld\n", name, (long)r.left, (long)r.top, (long)(r.right - r.left),
                    (long)(r.bottom - r.top));
}

static void report_geometry(void) {
    char out[512];
    int n = 0;
    n += put_rect(out + n, sizeof out - n, "window", window);
    n += put_rect(out + n, sizeof out - n, "icon", icon);
    n += put_rect(out + n, sizeof out - n, "field", field);
    n += put_rect(out + n, sizeof out - n, "save", save);
    write_file(L"geometry", out, n);
    write_file(L"ready", "", 0);
}

/* A busy, many-coloured picture, so that an image of it is found in one place only. The same in
   every state (pressed, focused), so that a saved image of it keeps matching. */
static void draw_icon(const DRAWITEMSTRUCT* d) {
    HDC dc = d->hDC;
    RECT r = d->rcItem;
    int w = r.right - r.left, h = r.bottom - r.top;
    HBRUSH blue = CreateSolidBrush(RGB(20, 70, 200));
    FillRect(dc, &r, blue);
    DeleteObject(blue);

    HBRUSH yellow = CreateSolidBrush(RGB(250, 215, 30));
    HGDIOBJ old_brush = SelectObject(dc, yellow);
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, r.left + w / 10, r.top + h / 8, r.left + w * 7 / 10, r.top + h * 3 / 4);

    HBRUSH green = CreateSolidBrush(RGB(30, 160, 60));
    SelectObject(dc, green);
    Rectangle(dc, r.left + w * 6 / 10, r.top + h * 6 / 10, r.right - px(3), r.bottom - px(3));

    HPEN red = CreatePen(PS_SOLID, px(4), RGB(215, 25, 40));
    SelectObject(dc, red);
    MoveToEx(dc, r.left + px(3), r.bottom - px(4), NULL);
    LineTo(dc, r.right - px(4), r.top + px(3));

    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(red);
    DeleteObject(green);
    DeleteObject(yellow);
}

/* Wine's EDIT control has no Ctrl+A: select everything on the Ctrl+A character and swallow it. */
static LRESULT CALLBACK field_wndproc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CHAR && wp == 1) {
        SendMessageW(w, EM_SETSEL, 0, -1);
        return 0;
    }
    return CallWindowProcW(field_proc, w, msg, wp, lp);
}

static LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND:
            if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == ID_ICON) {
                append_line(L"events", "icon");
                return 0;
            }
            if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == ID_SAVE) {
                on_save();
                return 0;
            }
            break;
        case WM_DRAWITEM: {
            const DRAWITEMSTRUCT* d = (const DRAWITEMSTRUCT*)lp;
            if (d->CtlID == ID_ICON) {
                draw_icon(d);
                return TRUE;
            }
            break;
        }
        case MSG_SHOWN:
            /* Painted once; wait until the window manager (if any) has stopped moving the window. */
            GetWindowRect(window, &last_rect);
            SetTimer(w, TIMER_SETTLE, 50, NULL);
            return 0;
        case WM_TIMER:
            if (wp == TIMER_SETTLE) {
                RECT r;
                GetWindowRect(window, &r);
                if (EqualRect(&r, &last_rect)) stable_ticks++;
                else stable_ticks = 0;
                last_rect = r;
                if (stable_ticks >= 3 || ++settle_ticks >= 40) {
                    KillTimer(w, TIMER_SETTLE);
                    report_geometry();
                }
                return 0;
            }
            break;
        case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: standin_messenger_win.exe <dir> <window title> [initial text]\n");
        return 2;
    }
    dir = argv[1];
    const wchar_t* title = argv[2];
    const wchar_t* initial =
        argc > 3 ? argv[3] : L"\u0421\u0442\u0430\u0440\u044b\u0439 \u0441\u0442\u0430\u0442\u0443\u0441";
    HINSTANCE inst = GetModuleHandleW(NULL);
    /* Aware, so that a scaled desktop has it draw at its DPI rather than stretch its 96 DPI
       picture. */
    SetProcessDPIAware();
    HDC screen = GetDC(NULL);
    if (screen) {
        dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(NULL, screen);
    }

    WNDCLASSEXW wc = {0};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hIcon = LoadIconW(NULL, (LPCWSTR)IDI_APPLICATION);
    wc.hbrBackground = CreateSolidBrush(RGB(225, 225, 225));
    wc.lpszClassName = L"StandinMessengerWindow";
    if (!RegisterClassExW(&wc)) return 1;

    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT r = {0, 0, px(440), px(280)};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    window = CreateWindowExW(0, wc.lpszClassName, title, style, 120, 90, r.right - r.left, r.bottom - r.top, NULL, NULL,
                             inst, NULL);
    if (!window) return 1;

    HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    icon = CreateWindowExW(0, L"BUTTON", L"Set a status", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, px(24), px(24), px(48),
                           px(48), window, (HMENU)(INT_PTR)ID_ICON, inst, NULL);
    /* Made before the field: a control's accessible name is the text of the label that precedes it. */
    label = CreateWindowExW(0, L"STATIC", L"Status", WS_CHILD | WS_VISIBLE, px(24), px(98), px(120), px(18), window,
                            NULL, inst, NULL);
    field = CreateWindowExW(0, L"EDIT", initial, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                            px(24), px(120), px(360), px(28), window, (HMENU)(INT_PTR)ID_FIELD, inst, NULL);
    save = CreateWindowExW(0, L"BUTTON", L"Save", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, px(24), px(200),
                           px(120), px(32), window, (HMENU)(INT_PTR)ID_SAVE, inst, NULL);
    if (!icon || !label || !field || !save) return 1;
    SendMessageW(label, WM_SETFONT, (WPARAM)font, TRUE);
    SendMessageW(field, WM_SETFONT, (WPARAM)font, TRUE);
    SendMessageW(save, WM_SETFONT, (WPARAM)font, TRUE);
    field_proc = (WNDPROC)SetWindowLongPtrW(field, GWLP_WNDPROC, (LONG_PTR)field_wndproc);

    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    SetFocus(field);
    PostMessageW(window, MSG_SHOWN, 0, 0);

    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
