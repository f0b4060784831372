// The offline tick loop: one rendered block per tick, handed to a sink as 16-bit samples.
#pragma once

#include <cstdint>

class Engine;

// Receives one tick: `frames` interleaved stereo frames of 16-bit samples, valid during the call.
using BlockSink = void (*)(void* context, const int16_t* samples, int frames);

// Runs every tick of the song. With maxBlockFrames > 0 each tick is rendered in blocks of at
// most that many frames, as the real-time player renders; the sink still gets whole ticks.
void renderSong(Engine& engine, BlockSink sink, void* context, int maxBlockFrames = 0);
