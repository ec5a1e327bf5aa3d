#include "support/host_session.h"

#include <algorithm>
#include <cstring>

namespace zktest {

namespace {

template <typename T>
T ValueOf(const ZkHostValue& v) {
    T x;
    std::memcpy(&x, v.value, sizeof x);
    return x;
}

}  // namespace

zksim::SimOptions QuickSimOptions() {
    zksim::SimOptions o;
    o.dialDelayMs = 30;
    o.answerDelayMs = 30;
    o.guardMs = 150;
    o.replyDelayMs = 0;
    return o;
}

void HostDriver::Make() {
    if (!driver_) driver_ = api_.MakeDriver();
}

bool HostDriver::Init(const std::string& parPath, std::string_view name, std::uint32_t nameLength,
                      std::string* error) {
    Make();
    char text[256] = {};
    std::memcpy(text, name.data(), std::min<std::size_t>(name.size(), sizeof text - 1));
    running_ = api_.Init(driver_, static_cast<std::int32_t>(parPath.size()), parPath.c_str(), 0, text, nameLength, 0,
                         0, 0) != 0;
    if (!running_ && error) *error = text;
    return running_;
}

void HostDriver::Done() {
    if (driver_) api_.Done(driver_);
    running_ = false;
}

void HostDriver::Dispose() {
    if (driver_) api_.DisposeDriver(driver_);
    driver_ = nullptr;
    running_ = false;
}

void HostDriver::Stop() {
    if (!driver_) return;
    if (running_) Done();
    Dispose();
}

bool HostDriver::Flag(std::uint32_t channel) {
    ZkHostValue v{};
    v.type = 2;
    api_.GetInput(driver_, channel, &v);
    return v.value[0] != 0;
}

double HostDriver::Real(std::uint32_t channel) {
    ZkHostValue v{};
    v.type = 10;
    api_.GetInput(driver_, channel, &v);
    return ValueOf<double>(v);
}

float HostDriver::Single(std::uint32_t channel) {
    ZkHostValue v{};
    v.type = 9;
    api_.GetInput(driver_, channel, &v);
    return ValueOf<float>(v);
}

std::int32_t HostDriver::Long(std::uint32_t channel) {
    ZkHostValue v{};
    v.type = 8;
    api_.GetInput(driver_, channel, &v);
    return ValueOf<std::int32_t>(v);
}

void HostDriver::Request(std::uint32_t channel) { api_.InputRequest(driver_, channel); }

void HostDriver::WriteFlag(std::uint32_t channel, bool value) { api_.OutputRequest(driver_, channel, 2, value ? 1 : 0); }

void HostDriver::WriteReal(std::uint32_t channel, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    api_.OutputRequest(driver_, channel, 10, bits);
}

void HostDriver::WriteSingle(std::uint32_t channel, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    api_.OutputRequest(driver_, channel, 9, bits);
}

void HostDriver::WriteWord(std::uint32_t channel, std::uint16_t value) { api_.OutputRequest(driver_, channel, 4, value); }

void HostDriver::WriteLong(std::uint32_t channel, std::int32_t value) {
    api_.OutputRequest(driver_, channel, 8, static_cast<std::uint32_t>(value));
}

}  // namespace zktest
