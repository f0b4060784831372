// Kahn's algorithm, always taking the lowest ready slot.
#include "tools/songtool/language/work_order.h"

#include <set>

namespace {

// The slots 1 .. machineCount − 1 in the order they become ready; slots on or behind a loop
// never do and are missing.
std::vector<uint8_t> readyOrder(int machineCount, const std::vector<Connection>& connections) {
    // Each slot's count of connections into it that its source has not yet released; a connection
    // listed twice counts twice and is released twice. Every target must be below machineCount,
    // since it indexes this vector.
    std::vector<int> pending(static_cast<size_t>(machineCount), 0);
    for (const Connection& c : connections) ++pending[c.target];
    // A std::set keeps the ready slots sorted, so begin() is always the lowest one. For example,
    // with slots 1 to 3 and a connection 3→1, the ready set is {2, 3}; taking 3 after 2 frees 1,
    // and the order is 2, 3, 1.
    std::set<int> ready;
    for (int slot = 1; slot < machineCount; ++slot) {
        if (pending[slot] == 0) ready.insert(slot);
    }
    std::vector<uint8_t> order;
    while (!ready.empty()) {
        const int slot = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(static_cast<uint8_t>(slot));
        for (const Connection& c : connections) {
            // Slot 0 never enters the order, even when a connection into it is released;
            // stableWorkOrder appends the Master itself.
            if (c.source == slot && --pending[c.target] == 0 && c.target != 0) ready.insert(c.target);
        }
    }
    return order;
}

}  // namespace

// Rejects any connection from slot 0, any connection from a slot to itself, and any slot at or
// beyond machineCount, before readyOrder indexes by them.
std::optional<std::vector<uint8_t>> stableWorkOrder(int machineCount, const std::vector<Connection>& connections) {
    for (const Connection& c : connections) {
        if (c.source == 0 || c.source == c.target || c.source >= machineCount || c.target >= machineCount) return std::nullopt;
    }
    std::vector<uint8_t> order = readyOrder(machineCount, connections);
    // A slot that never became ready lies on a loop or behind one, so the order comes up short.
    if (static_cast<int>(order.size()) != machineCount - 1) return std::nullopt;
    order.push_back(0);
    return order;
}

std::vector<int> slotsOnLoops(int machineCount, const std::vector<Connection>& connections) {
    std::vector<bool> placed(static_cast<size_t>(machineCount), false);
    for (const uint8_t slot : readyOrder(machineCount, connections)) placed[slot] = true;
    std::vector<int> left;
    for (int slot = 1; slot < machineCount; ++slot) {
        if (!placed[slot]) left.push_back(slot);
    }
    return left;
}
