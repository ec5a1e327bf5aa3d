#include "zksim/trace.h"

#include <cerrno>
#include <cstring>

#include "wire/trace_line.h"
#include "zksim/codec.h"

namespace zksim {

bool Trace::Open(const std::string& path, std::string& error) {
    Close();
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
        error = "cannot open the trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    start_ = std::chrono::steady_clock::now();
    return true;
}

void Trace::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void Trace::Stamp() {
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(file_, "%s +%.6f ", LocalTimeText().c_str(), since);
}

void Trace::Write(TraceDirection direction, std::string_view bytes) {
    if (!file_) return;
    Stamp();
    std::fprintf(file_, "%s %s\n", direction == TraceDirection::FromDriver ? "drv->sim" : "sim->drv",
                 ChunkText(bytes).c_str());
    std::fflush(file_);
}

void Trace::Note(std::string_view text) {
    if (!file_) return;
    Stamp();
    std::fprintf(file_, "# %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(file_);
}

}  // namespace zksim
