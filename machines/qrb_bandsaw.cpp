// qrb_bandsaw: two band-limited sawtooths per voice on the shared twin-voice machinery.
#include "machines/qrb_bandsaw.h"

static_assert(BandsawSource::kLayout.globals == QrbBandsaw::kGlobals);

QrbBandsaw::QrbBandsaw(const MachineBlock& block) : MachineKind(block) {}
