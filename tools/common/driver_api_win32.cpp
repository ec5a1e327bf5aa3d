// The driver library on Windows: LoadLibrary and GetProcAddress.
#include <windows.h>

#include "common/driver_api.h"

namespace zktool {

void* OpenDriverLibrary(const std::string& path, std::string& error) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (!handle) error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return handle;
}

void* FindDriverExport(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseDriverLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

// zkdrv.dll beside zkhost.exe.
std::string DefaultLibraryPath() {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return "zkdrv.dll";
    std::string dir(buf, n);
    const std::size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? "zkdrv.dll" : dir.substr(0, slash + 1) + "zkdrv.dll";
}

}  // namespace zktool
