// Name lookup for the machine kind table.
#include "engine/machine_kinds.h"

int machineTypeByName(std::string_view name) {
    for (int type = 0; type < kMachineTypeCount; ++type) {
        if (kMachineLayouts[type].name == name) return type;
    }
    return -1;
}
