#include "reliability/rig.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/cp1250.h"
#include "zksim/config.h"

namespace zkrel {

namespace {

std::string LastLines(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= count && at > 0; ++n) {
        const std::size_t nl = text.rfind('\n', at - 1);
        if (nl == std::string::npos) return text;
        at = nl;
    }
    return text.substr(at);
}

int CountEntries(const char* directory) {
    DIR* d = ::opendir(directory);
    if (!d) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - (std::strcmp(directory, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own
}

}  // namespace

Rig::Rig(std::string name, const zke2e::Config& config, zksim::SimOptions options, std::string device)
    : HostDriver(zktest::Library()), name_(std::move(name)) {
    logPath_ = dir_.file("driver.log");
    tracePath_ = dir_.file("zksim.trace");
    parPath_ = dir_.file("rel.par");
    std::string error;
    zksim::LineDef line;
    const bool scanned = zksim::ScanParameterText(zke2e::ParFile(config, "/dev/null", logPath_), line, error);
    EXPECT_TRUE(scanned) << error;
    stations_ = static_cast<int>(line.stations.size());
    options.line = line;
    options.tracePath = tracePath_;
    sim_ = std::make_unique<zksim::Simulator>(options);
    if (!sim_->Start(error)) {
        ADD_FAILURE() << "zksim does not start: " << error;
        return;
    }
    zktest::WriteFile(parPath_, zke2e::ParFile(config, device.empty() ? sim_->SlavePath() : device, logPath_));
}

Rig::~Rig() {
    Stop();
    if (sim_) sim_->Stop();
    // The history files that the instance's name gives, next to the program.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    for (int n = 1; n <= 100 && !ec; ++n) std::filesystem::remove(exe / (name_ + std::to_string(n) + ".hdb"), ec);
}

bool Rig::Init(std::string* error) {
    return HostDriver::Init(parPath_, std::string_view(name_).substr(0, 64), 3, error);
}

std::string Rig::Log() const { return zktest::ReadFile(logPath_); }

std::string Rig::Tail() const {
    return "--- log (last lines) ---\n" + zk::Cp1250ToUtf8(LastLines(Log(), 60)) + "\n--- zksim trace (last lines) ---\n" +
           LastLines(zktest::ReadFile(tracePath_), 30) + "\n";
}

bool Rig::Dial(int station, double seconds) {
    WriteFlag(Ch(station, zke2e::kConnect), true);
    return zke2e::WaitUntil([&] { return Flag(Ch(station, zke2e::kConnected)); }, seconds);
}

Resources Measure() {
    Resources r;
    r.heap = static_cast<std::int64_t>(mallinfo2().uordblks);
    r.descriptors = CountEntries("/proc/self/fd");
    r.threads = CountEntries("/proc/self/task");
    return r;
}

std::string Describe(const Resources& r) {
    return "heap " + std::to_string(r.heap) + " B, " + std::to_string(r.descriptors) + " descriptors, " +
           std::to_string(r.threads) + " threads";
}

}  // namespace zkrel
