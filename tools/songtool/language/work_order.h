// The work order that song sources get unless they give one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "song/song_image.h"

// A topological order of the slots 1 .. machineCount − 1 that keeps slot order wherever the
// connections allow, followed by the Master (slot 0). Nothing when the connections form a
// loop or the Master feeds a machine.
std::optional<std::vector<uint8_t>> stableWorkOrder(int machineCount, const std::vector<Connection>& connections);

// The slots 1 .. machineCount − 1 that no work order can place, in slot order: those on a loop
// of connections and those fed by one. Empty when the connections form no loop. The
// connections must join slots below machineCount.
std::vector<int> slotsOnLoops(int machineCount, const std::vector<Connection>& connections);
