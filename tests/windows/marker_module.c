/* Stands in for the image module to show whether the program loads it: loading it creates the
   file "module-loaded" beside it. Its interface version is 0, which the program refuses. */
#include <windows.h>
#include <wchar.h>

typedef struct {
    int version;
} other_api;

static const other_api api = {0};

__declspec(dllexport) const other_api* sa_opencv_api(void) { return &api; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH + 32];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash == NULL) return TRUE;
    wcscpy(slash + 1, L"module-loaded");
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    return TRUE;
}
