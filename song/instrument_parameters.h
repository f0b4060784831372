// Parameter rows of the note-playing kinds. Each kind has a namespace holding the enum of its
// byte numbers, which the machine reads, and its table, which the song tools read; every
// table entry names its byte through the enum, and parameter_tables.cpp checks that the
// entries stand in row order and fill the kind's layout.
#pragma once

#include <array>

#include "song/parameter_tables.h"

// qrb_drum: 14 global bytes, then the track's three strike levels (0: no strike).
namespace drum_row {
enum Byte {
    ToneSweepFreq = 0,
    ToneEndFreq = 1,
    TonePitchTime = 2,
    TonePitchShape = 3,
    ToneDecayTime = 4,
    ToneDecayShape = 5,
    MixedFreq = 6,
    MixedToneShare = 7,
    MixedPitchTime = 8,
    MixedPitchShape = 9,
    MixedDecayTime = 10,
    MixedDecayShape = 11,
    NoiseDecayTime = 12,
    NoiseDecayShape = 13,
    ToneTrigger = 14,
    MixedTrigger = 15,
    NoiseTrigger = 16,
};
inline constexpr std::array kParameters = {
    parameter(ToneSweepFreq, "toneSweepFreq"),     parameter(ToneEndFreq, "toneEndFreq"),
    parameter(TonePitchTime, "tonePitchTime"),     parameter(TonePitchShape, "tonePitchShape"),
    parameter(ToneDecayTime, "toneDecayTime"),     parameter(ToneDecayShape, "toneDecayShape"),
    parameter(MixedFreq, "mixedFreq"),             parameter(MixedToneShare, "mixedToneShare"),
    parameter(MixedPitchTime, "mixedPitchTime"),   parameter(MixedPitchShape, "mixedPitchShape"),
    parameter(MixedDecayTime, "mixedDecayTime"),   parameter(MixedDecayShape, "mixedDecayShape"),
    parameter(NoiseDecayTime, "noiseDecayTime"),   parameter(NoiseDecayShape, "noiseDecayShape"),
    parameter(ToneTrigger, "toneTrigger"),         parameter(MixedTrigger, "mixedTrigger"),
    parameter(NoiseTrigger, "noiseTrigger"),
};
}  // namespace drum_row

// qrb_sweep: 10 global bytes and the note byte.
namespace sweep_row {
enum Byte {
    Waveform1 = 0,
    Waveform2 = 1,
    Level1 = 2,
    Level2 = 3,
    Detune = 4,
    FilterOutput = 5,
    Cutoff = 6,
    Resonance = 7,
    FilterEnvTime = 8,
    FilterEnvAmount = 9,
    Note = 10,
};
inline constexpr std::array kParameters = {
    parameter(Waveform1, "waveform1"),         parameter(Waveform2, "waveform2"),
    parameter(Level1, "level1"),               parameter(Level2, "level2"),
    parameter(Detune, "detune"),               parameter(FilterOutput, "filterOutput"),
    parameter(Cutoff, "cutoff"),               parameter(Resonance, "resonance"),
    parameter(FilterEnvTime, "filterEnvTime"), parameter(FilterEnvAmount, "filterEnvAmount"),
    noteColumn(Note),
};
}  // namespace sweep_row

// qrb_sweep_b: 17 global bytes, then one note byte per track. The bytes it shares with
// qrb_bandsaw carry the same enum names, from which the twin synth takes its layout.
namespace sweep_b_row {
enum Byte {
    Tune = 0,
    Waveform1 = 1,
    Waveform2 = 2,
    Level1 = 3,
    Level2 = 4,
    Detune = 5,
    AttackTime = 6,
    DecayTime = 7,
    SustainLevel = 8,
    HoldTime = 9,
    ReleaseTime = 10,
    FilterOutput = 11,
    Cutoff = 12,
    Resonance = 13,
    FilterEnvTime = 14,
    FilterEnvShape = 15,
    FilterEnvAmount = 16,
    Note = 17,  // track t's note is byte Note + t
};
inline constexpr std::array kParameters = {
    parameter(Tune, "tune"),
    parameter(Waveform1, "waveform1"),           parameter(Waveform2, "waveform2"),
    parameter(Level1, "level1"),                 parameter(Level2, "level2"),
    parameter(Detune, "detune"),                 parameter(AttackTime, "attackTime"),
    parameter(DecayTime, "decayTime"),           parameter(SustainLevel, "sustainLevel"),
    parameter(HoldTime, "holdTime"),             parameter(ReleaseTime, "releaseTime"),
    parameter(FilterOutput, "filterOutput"),     parameter(Cutoff, "cutoff"),
    parameter(Resonance, "resonance"),           parameter(FilterEnvTime, "filterEnvTime"),
    parameter(FilterEnvShape, "filterEnvShape"), parameter(FilterEnvAmount, "filterEnvAmount"),
    noteColumn(Note),
};
}  // namespace sweep_b_row

// qrb_bandsaw: 13 global bytes, then one note byte per track.
namespace bandsaw_row {
enum Byte {
    Tune = 0,
    Detune = 1,
    AttackTime = 2,
    DecayTime = 3,
    SustainLevel = 4,
    HoldTime = 5,
    ReleaseTime = 6,
    FilterOutput = 7,
    Cutoff = 8,
    Resonance = 9,
    FilterEnvTime = 10,
    FilterEnvShape = 11,
    FilterEnvAmount = 12,
    Note = 13,  // track t's note is byte Note + t
};
inline constexpr std::array kParameters = {
    parameter(Tune, "tune"),                     parameter(Detune, "detune"),
    parameter(AttackTime, "attackTime"),         parameter(DecayTime, "decayTime"),
    parameter(SustainLevel, "sustainLevel"),     parameter(HoldTime, "holdTime"),
    parameter(ReleaseTime, "releaseTime"),       parameter(FilterOutput, "filterOutput"),
    parameter(Cutoff, "cutoff"),                 parameter(Resonance, "resonance"),
    parameter(FilterEnvTime, "filterEnvTime"),   parameter(FilterEnvShape, "filterEnvShape"),
    parameter(FilterEnvAmount, "filterEnvAmount"),
    noteColumn(Note),
};
}  // namespace bandsaw_row

// qrb_sampler: no globals; five bytes per track, which its tick copies as they stand.
namespace sampler_row {
enum Byte {
    Note = 0,
    Slot = 1,
    Volume = 2,
    Effect = 3,
    EffectValue = 4,
};
inline constexpr std::array kParameters = {
    samplerNote(Note, "note"),     samplerByte(Slot, "slot"),
    samplerByte(Volume, "volume"), samplerByte(Effect, "effect"),
    samplerByte(EffectValue, "effectValue"),
};
}  // namespace sampler_row

// qrb_monsta: 29 global bytes, then one note byte per track.
namespace monsta_row {
enum Byte {
    UnisonVoices = 0,
    Osc1Waveform = 1,
    Osc1Level = 2,
    Osc1Transpose = 3,
    Osc2Waveform = 4,
    Osc2Level = 5,
    Osc2Transpose = 6,
    Osc3Waveform = 7,
    Osc3Level = 8,
    Osc3Transpose = 9,
    UnisonDetune = 10,
    FilterType = 11,
    Cutoff = 12,
    Resonance = 13,
    AmpAttack = 14,
    AmpDecay = 15,
    AmpSustain = 16,
    AmpHold = 17,
    AmpRelease = 18,
    FilterEnvAttack = 19,
    FilterEnvDecay = 20,
    FilterEnvSustain = 21,
    FilterEnvHold = 22,
    FilterEnvRelease = 23,
    FilterEnvAmount = 24,
    LfoRate = 25,
    LfoAmount = 26,
    Glide = 27,
    PanCentre = 28,
    Note = 29,  // track t's note is byte Note + t
};
inline constexpr std::array kParameters = {
    parameter(UnisonVoices, "unisonVoices"),
    parameter(Osc1Waveform, "osc1Waveform"),         parameter(Osc1Level, "osc1Level"),
    parameter(Osc1Transpose, "osc1Transpose"),       parameter(Osc2Waveform, "osc2Waveform"),
    parameter(Osc2Level, "osc2Level"),               parameter(Osc2Transpose, "osc2Transpose"),
    parameter(Osc3Waveform, "osc3Waveform"),         parameter(Osc3Level, "osc3Level"),
    parameter(Osc3Transpose, "osc3Transpose"),       parameter(UnisonDetune, "unisonDetune"),
    parameter(FilterType, "filterType"),             parameter(Cutoff, "cutoff"),
    parameter(Resonance, "resonance"),               parameter(AmpAttack, "ampAttack"),
    parameter(AmpDecay, "ampDecay"),                 parameter(AmpSustain, "ampSustain"),
    parameter(AmpHold, "ampHold"),                   parameter(AmpRelease, "ampRelease"),
    parameter(FilterEnvAttack, "filterEnvAttack"),   parameter(FilterEnvDecay, "filterEnvDecay"),
    parameter(FilterEnvSustain, "filterEnvSustain"), parameter(FilterEnvHold, "filterEnvHold"),
    parameter(FilterEnvRelease, "filterEnvRelease"), parameter(FilterEnvAmount, "filterEnvAmount"),
    parameter(LfoRate, "lfoRate"),                   parameter(LfoAmount, "lfoAmount"),
    parameter(Glide, "glide"),                       parameter(PanCentre, "panCentre"),
    noteColumn(Note),
};
}  // namespace monsta_row
