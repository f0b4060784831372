// Creation of machine objects from their type numbers.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/machine.h"

// The machine of `type` built from its block's data (rows for most kinds, the sample count
// byte for qrb_sampler); nullptr for kinds without code.
std::unique_ptr<Machine> createMachine(int type, int rows, const uint8_t* data, int tracks);

// Implemented in machines/: each returns nullptr for the types it does not make.
std::unique_ptr<Machine> createInstrument(int type, int rows, const uint8_t* data, int tracks);
std::unique_ptr<Machine> createEffect(int type, int rows, const uint8_t* data, int tracks);
