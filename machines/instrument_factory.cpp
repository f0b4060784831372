// Creates the note-playing machine kinds.
#include "machines/machine_factory.h"
#include "machines/qrb_bandsaw.h"
#include "machines/qrb_drum.h"
#include "machines/qrb_monsta.h"
#include "machines/qrb_sampler.h"
#include "machines/qrb_sweep.h"
#include "machines/qrb_sweep_b.h"

// Builds the note-playing machine of `type` from its block. createMachine asks this factory first.
std::unique_ptr<Machine> createInstrument(MachineType type, const MachineBlock& block) {
    switch (type) {
        case MachineType::Drum: return std::make_unique<QrbDrum>(block);
        case MachineType::Sweep: return std::make_unique<QrbSweep>(block);
        case MachineType::SweepB: return std::make_unique<QrbSweepB>(block);
        case MachineType::Bandsaw: return std::make_unique<QrbBandsaw>(block);
        case MachineType::Sampler: return std::make_unique<QrbSampler>(block);
        case MachineType::Monsta: return std::make_unique<QrbMonsta>(block);
        // Effect kinds get nullptr here, which sends createMachine on to createEffect.
        default: return nullptr;
    }
}
