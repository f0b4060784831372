// The lookup of the parameter tables by kind, and the compile-time check that each table fits
// its kind's layout with its entries in row order.
#include "song/parameter_tables.h"

#include "song/effect_parameters.h"
#include "song/instrument_parameters.h"

namespace {

constexpr std::span<const ParameterInfo> tableOf(MachineType type) {
    switch (type) {
        case MachineType::Drum: return drum_row::kParameters;
        case MachineType::Disto: return disto_row::kParameters;
        case MachineType::Sweep: return sweep_row::kParameters;
        case MachineType::Filter: return filter_row::kParameters;
        case MachineType::Delay: return delay_row::kParameters;
        case MachineType::Comp: return comp_row::kParameters;
        case MachineType::SweepB: return sweep_b_row::kParameters;
        case MachineType::Flange: return flange_row::kParameters;
        case MachineType::Eq: return eq_row::kParameters;
        case MachineType::Shaper: return shaper_row::kParameters;
        case MachineType::Reverb: return reverb_row::kParameters;
        case MachineType::Bandsaw: return bandsaw_row::kParameters;
        case MachineType::Sampler: return sampler_row::kParameters;
        case MachineType::Glitch: return glitch_row::kParameters;
        case MachineType::Monsta: return monsta_row::kParameters;
        default: return {};
    }
}

// A kind with code has globals + perTrack entries, entry i describing byte i; a kind without
// code has none. Note columns and the sampler's copied bytes are per-track bytes only.
constexpr bool fitsLayout(MachineType type) {
    const MachineLayout& layout = *machineLayout(type);
    const std::span<const ParameterInfo> table = tableOf(type);
    if (!layout.hasCode) return table.empty();
    if (table.size() != static_cast<size_t>(layout.globals + layout.perTrack)) return false;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].byte != static_cast<int>(i)) return false;
        if (table[i].byte < layout.globals && table[i].role != ParameterRole::Parameter) return false;
    }
    return true;
}

constexpr bool everyTableFits() {
    for (int type = 0; type < kMachineTypeCount; ++type) {
        if (!fitsLayout(static_cast<MachineType>(type))) return false;
    }
    return true;
}
static_assert(everyTableFits());

}  // namespace

std::span<const ParameterInfo> parameterTable(MachineType type) { return tableOf(type); }

const ParameterInfo* rowParameter(MachineType type, int byte) {
    const std::span<const ParameterInfo> table = tableOf(type);
    if (table.empty() || byte < 0) return nullptr;
    const MachineLayout& layout = *machineLayout(type);
    if (byte < layout.globals) return &table[static_cast<size_t>(byte)];
    if (layout.perTrack == 0) return nullptr;
    const int inTrack = (byte - layout.globals) % layout.perTrack;
    return &table[static_cast<size_t>(layout.globals + inTrack)];
}
