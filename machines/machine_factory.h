// Creation of machine objects from their kinds and blocks.
#pragma once

#include <memory>

#include "machines/machine.h"
#include "song/song_image.h"

// The machine of `type` built from its block; nullptr for kinds without code.
std::unique_ptr<Machine> createMachine(MachineType type, const MachineBlock& block);

// Implemented in machines/: each returns nullptr for the kinds it does not make.
std::unique_ptr<Machine> createInstrument(MachineType type, const MachineBlock& block);
std::unique_ptr<Machine> createEffect(MachineType type, const MachineBlock& block);
