// What the host-session harnesses of the tests and of the measuring programs share: a driver
// instance reached through the library's exports only, and zksim's quick timings. No test
// framework here: the measuring programs link it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/driver_api.h"
#include "zksim/zksim.h"

namespace zktest {

// zksim's timings for a session: the modem and the stations answer at once. Rings and
// reports keep zksim's own timing unless the caller sets them.
zksim::SimOptions QuickSimOptions();

// One driver instance of a loaded library, as the host holds it.
class HostDriver {
public:
    explicit HostDriver(zktool::DriverApi& api) : api_(api) {}
    HostDriver(const HostDriver&) = delete;
    HostDriver& operator=(const HostDriver&) = delete;

    void Make();  // MakeDriver (once)
    // MakeDriver when needed, then Init with the parameter file `parPath` and the driver's
    // name (`nameLength` is the length the host passes); false and the driver's text in
    // `error` when Init fails.
    bool Init(const std::string& parPath, std::string_view name, std::uint32_t nameLength,
              std::string* error = nullptr);
    void Done();     // Done (when there is an instance)
    void Dispose();  // DisposeDriver, with or without Done before it
    void Stop();     // Done when Init succeeded, then DisposeDriver
    // The instance is given up (a stop that did not return): nothing is freed any more.
    void Abandon() { driver_ = nullptr; }
    void* driver() const { return driver_; }
    bool running() const { return running_; }

    // The exports.
    bool Flag(std::uint32_t channel);
    double Real(std::uint32_t channel);
    float Single(std::uint32_t channel);
    std::int32_t Long(std::uint32_t channel);
    void Request(std::uint32_t channel);  // InputRequest
    void WriteFlag(std::uint32_t channel, bool value);
    void WriteReal(std::uint32_t channel, double value);
    void WriteSingle(std::uint32_t channel, float value);
    void WriteWord(std::uint32_t channel, std::uint16_t value);
    void WriteLong(std::uint32_t channel, std::int32_t value);

private:
    zktool::DriverApi& api_;
    void* driver_ = nullptr;
    bool running_ = false;
};

}  // namespace zktest
