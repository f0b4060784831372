// Creates the note-playing machine kinds.
#include "engine/machine_factory.h"

std::unique_ptr<Machine> createInstrument(int /*type*/, int /*rows*/, const uint8_t* /*data*/, int /*tracks*/) {
    return nullptr;
}
