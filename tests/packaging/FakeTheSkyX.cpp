// TheSkyX.exe as the installer's tests need it: a Windows program of the
// width it is built for (the installer reads only its header), which, given
// a plug-in and a marker file, loads the plug-in, makes the marker and holds
// the plug-in until the marker is removed, as a running TheSkyX holds its own.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 3) return 0;
    HMODULE plugIn = ::LoadLibraryA(argv[1]);
    if (plugIn == nullptr) return 1;
    HANDLE marker = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return 1;
    ::CloseHandle(marker);
    while (::GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) ::Sleep(50);
    ::FreeLibrary(plugIn);
    return 0;
}
