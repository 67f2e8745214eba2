/* The files through which the Win32 test programs report: all in the folder `dir`, UTF-8
   without BOM. Whole files are written under a temporary name and renamed, so a reader never
   sees half of one; logs are appended a line at a time. */
#ifndef SA_TEST_HELPER_FILES_H
#define SA_TEST_HELPER_FILES_H

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static const wchar_t* dir;

static wchar_t* path_of(const wchar_t* name, const wchar_t* suffix) {
    size_t n = wcslen(dir) + wcslen(name) + wcslen(suffix) + 2;
    wchar_t* p = malloc(n * sizeof *p);
    if (!p) return NULL;
    size_t d = wcslen(dir);
    int slash = d > 0 && (dir[d - 1] == L'\\' || dir[d - 1] == L'/');
    swprintf(p, n, L"%ls%ls%ls%ls", dir, slash ? L"" : L"\\", name, suffix);
    return p;
}

/* UTF-8 bytes of len wide characters (len < 0: up to the NUL); *size gets the byte count. */
static char* utf8_of(const wchar_t* text, int len, int* size) {
    if (len < 0) len = (int)wcslen(text);
    int n = len ? WideCharToMultiByte(CP_UTF8, 0, text, len, NULL, 0, NULL, NULL) : 0;
    char* out = malloc((size_t)n + 1);
    if (!out) return NULL;
    if (n) WideCharToMultiByte(CP_UTF8, 0, text, len, out, n, NULL, NULL);
    out[n] = 0;
    *size = n;
    return out;
}

static void write_file(const wchar_t* name, const char* bytes, int size) {
    wchar_t suffix[32];
    swprintf(suffix, 32, L".tmp%lu", (unsigned long)GetCurrentProcessId());
    wchar_t* tmp = path_of(name, suffix);
    wchar_t* final = path_of(name, L"");
    if (tmp && final) {
        HANDLE f = CreateFileW(tmp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            DWORD done = 0;
            BOOL ok = size == 0 || (WriteFile(f, bytes, (DWORD)size, &done, NULL) && done == (DWORD)size);
            CloseHandle(f);
            if (!ok || !MoveFileExW(tmp, final, MOVEFILE_REPLACE_EXISTING)) DeleteFileW(tmp);
        }
    }
    free(tmp);
    free(final);
}

static void append_line(const wchar_t* name, const char* line) {
    wchar_t* path = path_of(name, L"");
    if (!path) return;
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    free(path);
    if (f == INVALID_HANDLE_VALUE) return;
    char buf[512];
    int n = snprintf(buf, sizeof buf, "%s\n", line);
    DWORD done = 0;
    WriteFile(f, buf, (DWORD)n, &done, NULL);
    CloseHandle(f);
}

#endif
