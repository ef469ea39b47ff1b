// The module entry. Loading and unloading the library set nothing up and tear
// nothing down: every call stands alone.
#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HANDLE, DWORD, LPVOID) {
    return TRUE;
}
#endif
