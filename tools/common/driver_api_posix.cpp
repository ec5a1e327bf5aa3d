// The driver library on POSIX systems: dlopen and dlsym.
#include "common/driver_api.h"

#include <dlfcn.h>
#include <unistd.h>

namespace zktool {

void* OpenDriverLibrary(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        error = e ? e : "cannot load " + path;
    }
    return handle;
}

void* FindDriverExport(void* handle, const char* name) { return dlsym(handle, name); }

void CloseDriverLibrary(void* handle) { dlclose(handle); }

std::string DefaultLibraryPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./libzkdrv.so";
    std::string dir(buf, static_cast<std::size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));  // .../tools
    const std::string parent = dir.substr(0, dir.rfind('/'));
#ifndef ZK_INSTALL_LIBDIR
#define ZK_INSTALL_LIBDIR "lib"
#endif
    for (const std::string& candidate : {dir + "/libzkdrv.so", parent + "/libzkdrv.so",
                                         parent + "/" ZK_INSTALL_LIBDIR "/libzkdrv.so", parent + "/lib/libzkdrv.so"})
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    return "./libzkdrv.so";
}

}  // namespace zktool
