// Instruments and effects each have their own factory in machines/.
#include "engine/machine_factory.h"

std::unique_ptr<Machine> createMachine(int type, int rows, const uint8_t* data, int tracks) {
    if (!hasMachineBlock(type)) return nullptr;
    if (auto machine = createInstrument(type, rows, data, tracks)) return machine;
    return createEffect(type, rows, data, tracks);
}
