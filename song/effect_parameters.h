// Parameter rows of the effects, one namespace per kind as in instrument_parameters.h: the enum
// of the byte numbers that the machine reads and the table that the song tools read.
#pragma once

#include <array>

#include "song/parameter_tables.h"

namespace disto_row {
enum Byte { DistoDrive = 0, DistoClip = 1 };
inline constexpr std::array kParameters = {
    parameter(DistoDrive, "distoDrive"),
    parameter(DistoClip, "distoClip"),
};
}  // namespace disto_row

namespace filter_row {
enum Byte { FilterOutput = 0, FilterCutoff = 1, FilterResonance = 2 };
inline constexpr std::array kParameters = {
    parameter(FilterOutput, "filterOutput"),
    parameter(FilterCutoff, "filterCutoff"),
    parameter(FilterResonance, "filterResonance"),
};
}  // namespace filter_row

// Bytes 6 and 7 are kept like every byte but never read.
namespace delay_row {
enum Byte {
    DryLeft = 0,
    DryRight = 1,
    EchoLeft = 2,
    EchoRight = 3,
    DelayLeft = 4,
    DelayRight = 5,
    FeedbackLeft = 8,
    FeedbackRight = 9,
};
inline constexpr std::array kParameters = {
    parameter(DryLeft, "dryLeft"),           parameter(DryRight, "dryRight"),
    parameter(EchoLeft, "echoLeft"),         parameter(EchoRight, "echoRight"),
    parameter(DelayLeft, "delayLeft"),       parameter(DelayRight, "delayRight"),
    unusedByte(6),                           unusedByte(7),
    parameter(FeedbackLeft, "feedbackLeft"), parameter(FeedbackRight, "feedbackRight"),
};
}  // namespace delay_row

namespace comp_row {
enum Byte { CompThreshold = 0, CompRatio = 1, CompMakeup = 2 };
inline constexpr std::array kParameters = {
    parameter(CompThreshold, "compThreshold"),
    parameter(CompRatio, "compRatio"),
    parameter(CompMakeup, "compMakeup"),
};
}  // namespace comp_row

namespace flange_row {
enum Byte { FlangeRate = 0, FlangeDepth = 1, FlangeMode = 2 };
inline constexpr std::array kParameters = {
    parameter(FlangeRate, "flangeRate"),
    parameter(FlangeDepth, "flangeDepth"),
    parameter(FlangeMode, "flangeMode"),
};
}  // namespace flange_row

namespace eq_row {
enum Byte {
    EqLowGain = 0,
    EqMidGain = 1,
    EqHighGain = 2,
    EqLowFreq = 3,
    EqLowResonance = 4,
    EqMidFreq = 5,
    EqMidResonance = 6,
    EqHighFreq = 7,
    EqHighResonance = 8,
};
inline constexpr std::array kParameters = {
    parameter(EqLowGain, "eqLowGain"),           parameter(EqMidGain, "eqMidGain"),
    parameter(EqHighGain, "eqHighGain"),         parameter(EqLowFreq, "eqLowFreq"),
    parameter(EqLowResonance, "eqLowResonance"), parameter(EqMidFreq, "eqMidFreq"),
    parameter(EqMidResonance, "eqMidResonance"), parameter(EqHighFreq, "eqHighFreq"),
    parameter(EqHighResonance, "eqHighResonance"),
};
}  // namespace eq_row

namespace shaper_row {
enum Byte { ShaperDrive = 0, ShaperThreshold = 1, ShaperFold = 2 };
inline constexpr std::array kParameters = {
    parameter(ShaperDrive, "shaperDrive"),
    parameter(ShaperThreshold, "shaperThreshold"),
    parameter(ShaperFold, "shaperFold"),
};
}  // namespace shaper_row

// Byte 4 is kept like every byte but never read.
namespace reverb_row {
enum Byte { DryLevel = 0, WetLevel = 1, Decay = 2, CombMix = 3 };
inline constexpr std::array kParameters = {
    parameter(DryLevel, "dryLevel"), parameter(WetLevel, "wetLevel"), parameter(Decay, "decay"),
    parameter(CombMix, "combMix"),   unusedByte(4),
};
}  // namespace reverb_row

namespace glitch_row {
enum Byte {
    GlitchTrigger = 0,  // a trigger, not a level: every row that sets it restarts a behaviour
    GateLength = 1,     // open half and closed half, each byte × 88 frames
    LoopLength = 2,     // byte × 88 frames
    LoopDirection = 3,  // 0 forward, 1 back and forth
    HoldBits = 4,       // quantisation step 2^byte / 65,536
    HoldPeriod = 5,     // a new held value every byte frames
    StretchSpeed = 6,   // the grain start advances byte / 254 frames per frame
    StretchGrain = 7,   // a new grain every byte × 8 frames
};
inline constexpr std::array kParameters = {
    parameter(GlitchTrigger, "glitchTrigger"), parameter(GateLength, "gateLength"),
    parameter(LoopLength, "loopLength"),       parameter(LoopDirection, "loopDirection"),
    parameter(HoldBits, "holdBits"),           parameter(HoldPeriod, "holdPeriod"),
    parameter(StretchSpeed, "stretchSpeed"),   parameter(StretchGrain, "stretchGrain"),
};
}  // namespace glitch_row
