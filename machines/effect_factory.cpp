// Creates the effect machine kinds.
#include "engine/machine_factory.h"
#include "machines/qrb_comp.h"
#include "machines/qrb_delay.h"
#include "machines/qrb_disto.h"
#include "machines/qrb_eq.h"
#include "machines/qrb_filter.h"
#include "machines/qrb_flange.h"
#include "machines/qrb_glitch.h"
#include "machines/qrb_reverb.h"
#include "machines/qrb_shaper.h"

std::unique_ptr<Machine> createEffect(int type, int rows, const uint8_t* data, int /*tracks*/) {
    switch (static_cast<MachineType>(type)) {
        case MachineType::Disto: return std::make_unique<QrbDisto>(rows, data);
        case MachineType::Filter: return std::make_unique<QrbFilter>(rows, data);
        case MachineType::Delay: return std::make_unique<QrbDelay>(rows, data);
        case MachineType::Comp: return std::make_unique<QrbComp>(rows, data);
        case MachineType::Flange: return std::make_unique<QrbFlange>(rows, data);
        case MachineType::Eq: return std::make_unique<QrbEq>(rows, data);
        case MachineType::Shaper: return std::make_unique<QrbShaper>(rows, data);
        case MachineType::Reverb: return std::make_unique<QrbReverb>(rows, data);
        case MachineType::Glitch: return std::make_unique<QrbGlitch>(rows, data);
        default: return nullptr;
    }
}
