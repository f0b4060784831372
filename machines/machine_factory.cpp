// Instruments and effects each have their own factory in machines/.
#include "machines/machine_factory.h"

std::unique_ptr<Machine> createMachine(MachineType type, const MachineBlock& block) {
    if (!hasMachineBlock(type)) return nullptr;
    if (auto machine = createInstrument(type, block)) return machine;
    return createEffect(type, block);
}
