/*
 * Resets the random generator and fills the shared tables, and builds an engine factory that hands
 * out waiting substitute machines before falling back to createMachine.
 */
#include "support/machines.h"

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"

void initTables() {
    resetRandom();
    initWaveTables();
    initCurveTables();
    initNoiseTable();
}

MachineFactory MachineSubstitutes::factory() {
    return [this](MachineType type, const MachineBlock& block) -> std::unique_ptr<Machine> {
        const auto found = waiting_.find(type);
        // Moving out leaves a null entry, so later slots of the same kind fail this check and get
        // createMachine's machine.
        if (found != waiting_.end() && found->second) return std::move(found->second);
        return createMachine(type, block);
    };
}
