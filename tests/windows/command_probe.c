/* A console program for the tests of running a command: it does what its options say, in order.
     --out TEXT N    writes TEXT N times to standard output
     --err TEXT N    the same on standard error
     --args FILE     writes every argument, one per line, to FILE (UTF-8)
     --sleep MS      sleeps
     --exit N        ends with status N (else 0) */
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void put(FILE* f, const wchar_t* text, int times) {
    char buf[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf, NULL, NULL);
    for (int i = 0; i < times && n > 1; ++i) fwrite(buf, 1, (size_t)n - 1, f);
    fflush(f);
}

int wmain(int argc, wchar_t** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (!wcscmp(argv[i], L"--out") && i + 2 < argc) {
            put(stdout, argv[i + 1], _wtoi(argv[i + 2]));
            i += 2;
        } else if (!wcscmp(argv[i], L"--err") && i + 2 < argc) {
            put(stderr, argv[i + 1], _wtoi(argv[i + 2]));
            i += 2;
        } else if (!wcscmp(argv[i], L"--args") && i + 1 < argc) {
            FILE* f = _wfopen(argv[i + 1], L"wb");
            if (!f) return 100;
            for (int k = 0; k < argc; ++k) {
                put(f, argv[k], 1);
                fputc('\n', f);
            }
            fclose(f);
            ++i;
        } else if (!wcscmp(argv[i], L"--sleep") && i + 1 < argc) {
            Sleep((DWORD)_wtoi(argv[i + 1]));
            ++i;
        } else if (!wcscmp(argv[i], L"--exit") && i + 1 < argc) {
            status = _wtoi(argv[i + 1]);
            ++i;
        }
    }
    return status;
}
