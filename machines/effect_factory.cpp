// Creates the effect machine kinds.
#include "machines/machine_factory.h"
#include "machines/qrb_comp.h"
#include "machines/qrb_delay.h"
#include "machines/qrb_disto.h"
#include "machines/qrb_eq.h"
#include "machines/qrb_filter.h"
#include "machines/qrb_flange.h"
#include "machines/qrb_glitch.h"
#include "machines/qrb_reverb.h"
#include "machines/qrb_shaper.h"

// Builds the effect machine of `type` from its block. createMachine calls this factory only after
// createInstrument has returned nullptr, so whatever it returns is the final result.
std::unique_ptr<Machine> createEffect(MachineType type, const MachineBlock& block) {
    switch (type) {
        case MachineType::Disto: return std::make_unique<QrbDisto>(block);
        case MachineType::Filter: return std::make_unique<QrbFilter>(block);
        case MachineType::Delay: return std::make_unique<QrbDelay>(block);
        case MachineType::Comp: return std::make_unique<QrbComp>(block);
        case MachineType::Flange: return std::make_unique<QrbFlange>(block);
        case MachineType::Eq: return std::make_unique<QrbEq>(block);
        case MachineType::Shaper: return std::make_unique<QrbShaper>(block);
        case MachineType::Reverb: return std::make_unique<QrbReverb>(block);
        case MachineType::Glitch: return std::make_unique<QrbGlitch>(block);
        // Any kind not listed here, instruments included, gets nullptr. For a kind that neither
        // factory makes, that nullptr is what createMachine returns.
        default: return nullptr;
    }
}
