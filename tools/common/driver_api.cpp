// The driver library's eighteen exports, bound by name on every system; the system's part
// opens the library and looks a name up.
#include <iterator>
#include <type_traits>

#include "common/driver_api.h"

namespace zktool {

namespace {

template <auto Member>
void Assign(DriverApi& api, void* symbol) {
    using F = std::remove_reference_t<decltype(api.*Member)>;
    api.*Member = reinterpret_cast<F>(symbol);
}

struct Export {
    const char* Name;
    void (*Bind)(DriverApi&, void*);
};

constexpr Export kExports[] = {
    {"Version", &Assign<&DriverApi::Version>},
    {"Check", &Assign<&DriverApi::Check>},
    {"GetDriverInfo", &Assign<&DriverApi::GetDriverInfo>},
    {"MakeDriver", &Assign<&DriverApi::MakeDriver>},
    {"DisposeDriver", &Assign<&DriverApi::DisposeDriver>},
    {"Init", &Assign<&DriverApi::Init>},
    {"Done", &Assign<&DriverApi::Done>},
    {"BufferInfo", &Assign<&DriverApi::BufferInfo>},
    {"SetBufferAddr", &Assign<&DriverApi::SetBufferAddr>},
    {"InputRequest", &Assign<&DriverApi::InputRequest>},
    {"InputRequestCompleted", &Assign<&DriverApi::InputRequestCompleted>},
    {"InputFinalized", &Assign<&DriverApi::InputFinalized>},
    {"GetInput", &Assign<&DriverApi::GetInput>},
    {"OutputRequest", &Assign<&DriverApi::OutputRequest>},
    {"OutputRequestCompleted", &Assign<&DriverApi::OutputRequestCompleted>},
    {"OutputFinalized", &Assign<&DriverApi::OutputFinalized>},
    {"DriverProc", &Assign<&DriverApi::DriverProc>},
    {"QueryProc", &Assign<&DriverApi::QueryProc>},
};
static_assert(std::size(kExports) == 18);

}  // namespace

bool DriverApi::Load(const std::string& path, std::string& error) {
    Unload();
    handle = OpenDriverLibrary(path, error);
    if (!handle) return false;
    for (const Export& e : kExports) {
        void* symbol = FindDriverExport(handle, e.Name);
        if (!symbol) {
            error = std::string("the library has no export ") + e.Name;
            Unload();
            return false;
        }
        e.Bind(*this, symbol);
    }
    return true;
}

void DriverApi::Unload() {
    if (handle) CloseDriverLibrary(handle);
    handle = nullptr;
}

}  // namespace zktool
