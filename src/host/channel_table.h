// The stations' implicit channels (tier 3), one row per channel kind, in the order a station's
// numbers are searched. Each row gives the kind, how it takes its numbers, the parameter-file key
// that numbers it, its name in zkhost's channel map, the host type it serves, and the functions
// that read and write it (nullptr: the kind is not read, or not written).
//
// The list is written once, below, and expanded twice: here into kChannelTable, the rows
// without their functions (the index, zkhost's checker and the tests use these), and in
// host/station_channels.cpp into the functions GetInput and OutputRequest call. A new kind is
// one ZK_STATION_CHANNEL line here, its functions there, and its line in docs/channels.md.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/station.h"
#include "host/host_types.h"

namespace zk {

enum class ChannelShape : std::uint8_t {
    Range,      // BlockBase + i - 1 for point i of the group's count
    Lines,      // the four display lines from BlockBase
    Single,     // BlockBase itself
    BlockRead,  // each memory block's CHANNEL_READ
    Element,    // each memory block's CHANNEL + k - 1 for element k
};

// ZK_STATION_CHANNEL(kind, shape, key, name, type, read, write), in search order. A type of 0:
// the memory element's own type.
#define ZK_STATION_CHANNELS(ZK_STATION_CHANNEL)                                                                    \
    ZK_STATION_CHANNEL(KindBinaryIn, Range, "CHANNEL_BI", "bi", HostBoolean, ReadBinaryIn, nullptr)              \
    ZK_STATION_CHANNEL(KindBinaryOut, Range, "CHANNEL_BO", "bo", HostBoolean, ReadBinaryOut, WriteBinaryOut)     \
    ZK_STATION_CHANNEL(KindAnalog, Range, "CHANNEL_AI", "ai", HostDouble, ReadAnalog, nullptr)                   \
    ZK_STATION_CHANNEL(KindCounter, Range, "CHANNEL_CT", "ct", HostDouble, ReadCounter, WriteCounter)            \
    ZK_STATION_CHANNEL(KindMemoryOut, Range, "CHANNEL_MO", "mo", HostDouble, ReadMemoryOut, WriteMemoryOut)      \
    ZK_STATION_CHANNEL(KindMemoryIn, Range, "CHANNEL_MI", "mi", HostDouble, ReadMemoryIn, nullptr)               \
    ZK_STATION_CHANNEL(KindErrorNoAnswer, Single, "ErrorNoAnswer", "errors", HostDouble, ReadTimeouts,           \
                       WriteTimeouts)                                                                            \
    ZK_STATION_CHANNEL(KindMsgCounter, Single, "MsgCounter", "msgcount", HostDouble, ReadRequests, WriteRequests) \
    ZK_STATION_CHANNEL(KindErrorInMess, Single, "ErrorInMess", "errmsg", HostDouble, ReadErrorReports, nullptr)  \
    ZK_STATION_CHANNEL(KindSilenceTime, Single, "SilenceTime", "silence", HostDouble, ReadElapsed, nullptr)      \
    ZK_STATION_CHANNEL(KindSleepTime, Single, "SleepTime", "sleep", HostDouble, ReadSleepLeft, nullptr)          \
    ZK_STATION_CHANNEL(KindErrCount, Single, "ErrCount", "errcount", HostDouble, ReadErrorCount, nullptr)        \
    ZK_STATION_CHANNEL(KindVideo, Lines, "Video", "video", HostText, ReadDisplayLine, nullptr)                   \
    ZK_STATION_CHANNEL(KindOutReadAiMorvel, Single, "out_read_AImorvel", "read_ai_morvel", HostBoolean, nullptr, \
                       WriteCommand)                                                                             \
    ZK_STATION_CHANNEL(KindOutReadCt, Single, "out_read_CT", "read_ct", HostBoolean, nullptr, WriteCommand)      \
    ZK_STATION_CHANNEL(KindOutWriteBo, Single, "out_write_BO", "write_bo", HostBoolean, nullptr, WriteCommand)   \
    ZK_STATION_CHANNEL(KindOutWriteMo, Single, "out_write_MO", "write_mo", HostBoolean, nullptr, WriteNothing)   \
    ZK_STATION_CHANNEL(KindInNowComm, Single, "in_now_comm", "busy", HostBoolean, ReadAwaitingAnswer, nullptr)   \
    ZK_STATION_CHANNEL(KindInLastComErr, Single, "in_last_com_err", "unreachable", HostBoolean, ReadUnreachable, \
                       nullptr)                                                                                  \
    ZK_STATION_CHANNEL(KindBiNewBi, Single, "bi_new_BI", "new_bi", HostBoolean, ReadStatusFlag, WriteStatusFlag) \
    ZK_STATION_CHANNEL(KindBiNewAi, Single, "bi_new_AI", "new_ai", HostBoolean, ReadStatusFlag, WriteStatusFlag) \
    ZK_STATION_CHANNEL(KindBiNewCt, Single, "bi_new_CT", "new_ct", HostBoolean, ReadStatusFlag, WriteStatusFlag) \
    ZK_STATION_CHANNEL(KindBiNewMi, Single, "bi_new_MI", "new_mi", HostBoolean, ReadStatusFlag, WriteStatusFlag) \
    ZK_STATION_CHANNEL(KindBiNewErrControl, Single, "bi_new_err_control", "new_err_control", HostBoolean,        \
                       ReadStatusFlag, WriteStatusFlag)                                                          \
    ZK_STATION_CHANNEL(KindOutWriteRestart, Single, "out_write_restart", "restart", HostBoolean, nullptr,        \
                       WriteNothing)                                                                             \
    ZK_STATION_CHANNEL(KindOutReadBi, Single, "out_read_BI", "read_bi", HostBoolean, nullptr, WriteCommand)      \
    ZK_STATION_CHANNEL(KindOutReadKi, Single, "out_read_KI", "read_ki", HostBoolean, nullptr, WriteReadKi)       \
    ZK_STATION_CHANNEL(KindOutWriteKo, Single, "out_write_KO", "write_ko", HostBoolean, nullptr, WriteCommand)   \
    ZK_STATION_CHANNEL(KindOutReadAi, Single, "out_read_AI", "read_ai", HostBoolean, nullptr, WriteCommand)      \
    ZK_STATION_CHANNEL(KindOutConnectModem, Single, "out_connect_modem", "connect", HostBoolean, nullptr,        \
                       WriteConnectModem)                                                                        \
    ZK_STATION_CHANNEL(KindInConnectingModem, Single, "in_connecting_modem", "connecting", HostBoolean,          \
                       ReadDialRequested, nullptr)                                                               \
    ZK_STATION_CHANNEL(KindInConnectedModem, Single, "in_connected_modem", "connected", HostBoolean, ReadOnLine, \
                       nullptr)                                                                                  \
    ZK_STATION_CHANNEL(KindInActiveMessage, Single, "in_active_message", "active_message", HostBoolean,          \
                       ReadStatusFlag, WriteStatusFlag)                                                          \
    ZK_STATION_CHANNEL(KindOutWriteAllBoMo, Single, "out_write_all_BO_MO", "write_all", HostBoolean, nullptr,    \
                       WriteAllOutputs)                                                                          \
    ZK_STATION_CHANNEL(KindNameChannel, Single, "name_channel", "name", HostText, ReadName, nullptr)             \
    ZK_STATION_CHANNEL(KindCallCode, Single, "CallCode", "callcode", HostU32, ReadCallCode, WriteCallCode)       \
    ZK_STATION_CHANNEL(KindMemoryBlockRead, BlockRead, "MEMORY_BLOCK", "mb", HostBoolean, nullptr, WriteCommand) \
    ZK_STATION_CHANNEL(KindMemoryElement, Element, "MEMORY_BLOCK", "mb", 0, ReadMemoryElement, WriteMemoryElement)

struct ChannelRow {
    ChannelKind Kind;
    ChannelShape Shape;
    std::string_view Key;   // the parameter-file key that sets the number
    std::string_view Name;  // zkhost: st<n>.<Name>, st<n>.<Name>.<i> for a range
    std::int32_t Type;      // the host type read and written (0: the element's own)
    bool Readable;          // GetInput delivers it
    bool Writable;          // OutputRequest takes it
};

namespace channel_table_detail {
constexpr bool Named(std::string_view function) { return function != "nullptr"; }
}  // namespace channel_table_detail

#define ZK_CHANNEL_ROW(kind, shape, key, name, type, read, write) \
    ChannelRow{kind, ChannelShape::shape, key, name, type, channel_table_detail::Named(#read), channel_table_detail::Named(#write)},
inline constexpr ChannelRow kChannelTable[] = {ZK_STATION_CHANNELS(ZK_CHANNEL_ROW)};
#undef ZK_CHANNEL_ROW

// The largest kind, and each kind's row.
inline constexpr int kLastChannelKind = KindCallCode;
inline constexpr std::array<std::uint8_t, kLastChannelKind + 1> kRowOfKind = [] {
    std::array<std::uint8_t, kLastChannelKind + 1> rows{};
    rows.fill(0xFF);
    for (std::size_t r = 0; r < std::size(kChannelTable); ++r) rows[kChannelTable[r].Kind] = static_cast<std::uint8_t>(r);
    return rows;
}();
static_assert(std::size(kChannelTable) == kLastChannelKind, "every kind 1..38 has one row");
static_assert(std::count(kRowOfKind.begin() + 1, kRowOfKind.end(), std::uint8_t{0xFF}) == 0,
              "no kind is listed twice");

// The host type of a memory element by its type (QqByte .. QqReal); 0 for none.
inline constexpr std::int32_t kElementHostType[] = {0, HostU8, HostU16, HostI16, HostU32, HostI32, HostDouble};

// The length of a station's range (kinds of shape Range: the point count, never more than the
// image holds; Video: the display lines); 0 for other kinds.
inline int RangeLength(const StationRecord& s, int kind) {
    switch (kind) {
        case KindBinaryIn: return std::min<int>(s.NumBinarIn, static_cast<int>(s.BinaryIn.size()) - 1);
        case KindBinaryOut: return std::min<int>(s.NumBinarOut, static_cast<int>(s.BinaryOut.size()) - 1);
        case KindAnalog: return std::min<int>(s.NumAnalogIn, static_cast<int>(s.Analog.size()) - 1);
        case KindCounter: return std::min<int>(s.NumCounterIn, static_cast<int>(s.Counters.size()) - 1);
        case KindMemoryIn: return std::min<int>(s.NumMemoryIn, static_cast<int>(s.MemoryIn.size()) - 1);
        case KindMemoryOut: return std::min<int>(s.NumMemoryOut, static_cast<int>(s.MemoryOut.size()) - 1);
        case KindVideo: return static_cast<int>(s.DisplayLines.size());
        default: return 0;
    }
}

}  // namespace zk
