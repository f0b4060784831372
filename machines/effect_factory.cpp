// Creates the effect machine kinds.
#include "engine/machine_factory.h"
#include "machines/qrb_delay.h"
#include "machines/qrb_flange.h"
#include "machines/qrb_reverb.h"

std::unique_ptr<Machine> createEffect(int type, int rows, const uint8_t* data, int /*tracks*/) {
    switch (static_cast<MachineType>(type)) {
        case MachineType::Delay: return std::make_unique<QrbDelay>(rows, data);
        case MachineType::Flange: return std::make_unique<QrbFlange>(rows, data);
        case MachineType::Reverb: return std::make_unique<QrbReverb>(rows, data);
        default: return nullptr;
    }
}
