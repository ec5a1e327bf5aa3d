#include "host/channels.h"

#include <algorithm>

namespace zk {

namespace {

constexpr std::size_t kChannelNumbers = 65536;

const ChannelIndex& Lookup(DriverContext& ctx) {
    if (!ctx.ChannelLookup) BuildChannelIndex(ctx);
    return *ctx.ChannelLookup;
}

}  // namespace

void BuildChannelIndex(DriverContext& ctx) {
    auto index = std::make_shared<ChannelIndex>();
    index->ParamSlot.assign(kChannelNumbers, 0);
    index->ImplicitSlot.assign(kChannelNumbers, 0);

    const int count = std::min<int>(ctx.StationCount, kMaxStations);
    for (int n = 1; n <= count; ++n) {
        StationRecord* s = ctx.Stations[static_cast<std::size_t>(n)].get();
        if (!s) continue;

        // Tier 1: the first item of the lowest station keeps the number.
        for (const auto& item : s->Channels) {
            std::uint32_t& slot = index->ParamSlot[item->Channel];
            if (slot != 0) continue;
            index->Params.push_back({n, item.get()});
            slot = static_cast<std::uint32_t>(index->Params.size());
        }

        // Tier 3: claiming in search order keeps the first hit of the lowest station.
        auto claim = [&](long number, int kind, int i, MemoryBlock* block) {
            if (number < 0 || number >= static_cast<long>(kChannelNumbers)) return;
            std::uint32_t& slot = index->ImplicitSlot[static_cast<std::size_t>(number)];
            if (slot != 0) return;
            index->Implicit.push_back({n, kind, i, block});
            slot = static_cast<std::uint32_t>(index->Implicit.size());
        };
        auto range = [&](int kind) {
            const long base = s->BlockBase[static_cast<std::size_t>(kind)];
            const int length = RangeLength(*s, kind);
            for (int i = 1; i <= length; ++i) claim(base + i - 1, kind, i, nullptr);
        };
        auto single = [&](int kind) { claim(s->BlockBase[static_cast<std::size_t>(kind)], kind, 1, nullptr); };

        for (const ChannelRow& row : kChannelTable) {
            switch (row.Shape) {
                case ChannelShape::Range:
                case ChannelShape::Lines: range(row.Kind); break;
                case ChannelShape::Single: single(row.Kind); break;
                case ChannelShape::BlockRead:
                case ChannelShape::Element: break;  // the blocks follow, each with its elements
            }
        }
        for (const auto& block : s->MemoryBlocks) {
            claim(block->ChannelRead, KindMemoryBlockRead, 1, block.get());
            const long first = block->Channel;
            for (std::size_t k = 1; k <= block->Types.size(); ++k)
                claim(first + static_cast<long>(k) - 1, KindMemoryElement, static_cast<int>(k), block.get());
        }
    }
    ctx.ChannelLookup = std::move(index);
}

void ClearChannelIndex(DriverContext& ctx) { ctx.ChannelLookup.reset(); }

bool FindChannel(DriverContext& ctx, std::uint16_t channel, ParamChannel& out) {
    const ChannelIndex& index = Lookup(ctx);
    const std::uint32_t slot = index.ParamSlot[channel];
    if (slot == 0) return false;
    out = index.Params[slot - 1];
    return true;
}

bool ResolveStationChannel(DriverContext& ctx, std::uint16_t channel, StationChannel& out) {
    const ChannelIndex& index = Lookup(ctx);
    const std::uint32_t slot = index.ImplicitSlot[channel];
    if (slot == 0) return false;
    out = index.Implicit[slot - 1];
    return true;
}

}  // namespace zk
