// Name lookup for the machine kind table.
#include "song/machine_kinds.h"

// Falls back to the number itself, such as "type 42", when the type byte has no layout.
std::string kindName(MachineType type) {
    const MachineLayout* layout = machineLayout(type);
    return layout != nullptr ? std::string(layout->name) : "type " + std::to_string(static_cast<int>(type));
}

// Searches all 21 layouts for an exact, case-sensitive name match; an unknown name gives nothing.
std::optional<MachineType> machineTypeByName(std::string_view name) {
    for (int type = 0; type < kMachineTypeCount; ++type) {
        if (kMachineLayouts[type].name == name) return static_cast<MachineType>(type);
    }
    return std::nullopt;
}
