// Creates the note-playing machine kinds.
#include "engine/machine_factory.h"
#include "machines/qrb_bandsaw.h"
#include "machines/qrb_drum.h"
#include "machines/qrb_monsta.h"
#include "machines/qrb_sampler.h"
#include "machines/qrb_sweep.h"
#include "machines/qrb_sweep_b.h"

std::unique_ptr<Machine> createInstrument(int type, int rows, const uint8_t* data, int tracks) {
    switch (static_cast<MachineType>(type)) {
        case MachineType::Drum: return std::make_unique<QrbDrum>(rows, data);
        case MachineType::Sweep: return std::make_unique<QrbSweep>(rows, data);
        case MachineType::SweepB: return std::make_unique<QrbSweepB>(rows, data, tracks);
        case MachineType::Bandsaw: return std::make_unique<QrbBandsaw>(rows, data, tracks);
        case MachineType::Sampler: return std::make_unique<QrbSampler>(rows, data, tracks);
        case MachineType::Monsta: return std::make_unique<QrbMonsta>(rows, data, tracks);
        default: return nullptr;
    }
}
