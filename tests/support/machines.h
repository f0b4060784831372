// Machines for tests: built straight from row-major rows, or swapped into an engine in place
// of the machine a slot would get.
#pragma once

#include <map>
#include <memory>

#include "engine/engine.h"
#include "machines/machine.h"
#include "machines/machine_factory.h"
#include "support/song_builder.h"

// The shared tables in start-up order, from the generator's start state: a machine built
// next draws the same random values as the first machine of a song.
void initTables();

// A machine of kind M over `rows` (row-major), as the engine builds it; no row applied yet.
template <class M>
std::unique_ptr<M> makeMachine(const Rows& rows, int tracks = 1) {
    return std::make_unique<M>(machineBlock(rows, tracks));
}

// An effect of kind M over `rows` with its first row applied (one tick), as at tick 0.
template <class M>
std::unique_ptr<M> makeEffect(const Rows& rows) {
    auto machine = makeMachine<M>(rows, 0);
    machine->tick();
    return machine;
}

// Machines that an engine takes instead of building its own: each goes to the first slot of
// its kind; every other slot gets createMachine's machine.
class MachineSubstitutes {
public:
    // Hands `machine` to the next engine started with factory(); the pointer stays valid as
    // long as that engine owns the machine.
    template <class M>
    M* add(MachineType type, std::unique_ptr<M> machine) {
        M* raw = machine.get();
        waiting_[type] = std::move(machine);
        return raw;
    }
    // Refers to this object, which must outlive the engine's start-up.
    MachineFactory factory();

private:
    std::map<MachineType, std::unique_ptr<Machine>> waiting_;
};
