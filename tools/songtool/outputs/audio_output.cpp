/*
 * Writes rendered 16-bit stereo frames in a format that audioFormatFor picks from the output
 * path's extension. open chooses a back end: a WAV header and raw frames on stdout for "-", the
 * WAV writer for 16-bit WAV files, or libsndfile on an OutputFile's descriptor for float WAV,
 * FLAC, Vorbis, Opus and MP3, with soxr resampling to 48,000 Hz ahead of Opus. Calls go open, then
 * write or writeFloat any number of times, then finish, which drains the resampler, closes the
 * file and commits it. The first failure's message is kept, and every later call returns false.
 */
#include "tools/songtool/outputs/audio_output.h"

#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/output_file.h"
#include "platform/wav_writer.h"
#include "tools/songtool/output.h"

namespace {

constexpr int kRate = 44100;
constexpr int kOpusRate = 48000;

struct FormatName {
    const char* extension;
    AudioFormat format;
};
// extensionFor takes the first entry with a matching format, and audioFormatFor the first with a
// matching extension.
constexpr FormatName kFormats[] = {
    {".wav", AudioFormat::Wav16}, {".flac", AudioFormat::Flac}, {".ogg", AudioFormat::Vorbis},
    {".opus", AudioFormat::Opus}, {".mp3", AudioFormat::Mp3},
};

void putLittleEndian(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// One of: the WAV writer, a WAV stream on stdout, or libsndfile on a temporary file.
struct AudioOutput::Encoder {
    // Only the parts that open chose are used. The destructor frees the libsndfile and soxr
    // handles even when open or finish fails partway.
    WavWriter wav;
    OutputFile file;
    SNDFILE* sound = nullptr;
    soxr_t resampler = nullptr;
    std::vector<int16_t> resampled;
    std::vector<float> scaled;   // MP3's frames as floats

    ~Encoder() {
        if (sound != nullptr) sf_close(sound);
        if (resampler != nullptr) soxr_delete(resampler);
    }
};

// --float is only allowed with .wav. Another known extension breaks out of the loop to the float
// message; for example, "x.flac" with --float is told to use a .wav name.
std::optional<AudioFormat> audioFormatFor(const std::string& path, bool floatSamples, std::string& error) {
    const std::string extension = isStdStream(path) ? ".wav" : extensionOf(path);
    for (const FormatName& name : kFormats) {
        if (extension != name.extension) continue;
        if (floatSamples && name.format != AudioFormat::Wav16) break;
        if (floatSamples && isStdStream(path)) {
            error = "--float writes a file: give -o NAME.wav (stdout takes 16-bit WAV)";
            return std::nullopt;
        }
        return floatSamples ? AudioFormat::WavFloat : name.format;
    }
    error = floatSamples ? path + ": --float writes 32-bit float WAV; give a name ending in .wav"
                         : path + ": unknown output format \"" + extension + "\" (use .wav, .flac, .ogg, .opus or .mp3, or - for stdout)";
    return std::nullopt;
}

const char* extensionFor(AudioFormat format) {
    for (const FormatName& name : kFormats) {
        if (name.format == format) return name.extension;
    }
    // AudioFormat::WavFloat has no entry in the table, so it falls back to ".wav".
    return ".wav";
}

AudioOutput::AudioOutput() = default;
AudioOutput::~AudioOutput() = default;

// Only the first message is kept. fail("") is used where writeStdout or makeParentFolders has
// already printed the reason.
bool AudioOutput::fail(const std::string& message) {
    if (!failed_) error_ = message;
    failed_ = true;
    return false;
}

bool AudioOutput::open(const std::string& path, AudioFormat format, int64_t frames) {
    path_ = path;
    format_ = format;
    promisedFrames_ = frames;
    writtenFrames_ = 0;
    error_.clear();
    failed_ = false;
    encoder_ = std::make_unique<Encoder>();
    if (isStdStream(path)) {
        // A pipe cannot be patched afterwards: the header holds the sizes from the start.
        std::array<uint8_t, 44> header = WavHeader;
        // Four bytes per frame (two channels of 16 bits). For 44,100 frames the data size is
        // 176,400 and the RIFF size at offset 4 is 176,436.
        const uint32_t dataSize = static_cast<uint32_t>(frames * 4);
        putLittleEndian(header.data() + 4, dataSize + 36);
        putLittleEndian(header.data() + 40, dataSize);
        return writeStdout(header.data(), header.size()) || fail("");
    }
    if (!makeParentFolders(path)) return fail("");
    if (format == AudioFormat::Wav16) return encoder_->wav.open(path) || fail(encoder_->wav.error());

    if (!encoder_->file.open(path)) return fail(encoder_->file.error());
    SF_INFO info{};
    info.channels = 2;
    // Opus is encoded at 48,000 Hz from resampled frames; every other format keeps 44,100 Hz.
    info.samplerate = format == AudioFormat::Opus ? kOpusRate : kRate;
    switch (format) {
        case AudioFormat::WavFloat: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
        case AudioFormat::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
        case AudioFormat::Vorbis: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
        case AudioFormat::Opus: info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS; break;
        case AudioFormat::Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
        case AudioFormat::Wav16: break;
    }
    if (!sf_format_check(&info)) return fail(path + ": this build of libsndfile cannot write " + extensionOf(path) + " files");
    // SF_FALSE leaves the descriptor open when libsndfile closes, so OutputFile still owns it and
    // can commit.
    encoder_->sound = sf_open_fd(encoder_->file.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (encoder_->sound == nullptr) return fail(path + ": cannot write: " + sf_strerror(nullptr));
    if (format == AudioFormat::Opus) {
        soxr_error_t problem = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // Both the input and output of the resampler are interleaved 16-bit, with two channels.
        encoder_->resampler = soxr_create(kRate, kOpusRate, 2, &problem, &io, &quality, nullptr);
        if (problem != nullptr) return fail(path + ": cannot resample to 48,000 Hz: " + problem);
    }
    return true;
}

bool AudioOutput::write(const int16_t* samples, int frames) {
    if (failed_) return false;
    // The count is only checked for stdout, where finish compares it with the frames the header
    // promised.
    writtenFrames_ += frames;
    const size_t count = static_cast<size_t>(frames) * 2;
    if (isStdStream(path_)) return writeStdout(samples, count * sizeof(int16_t)) || fail("");
    if (format_ == AudioFormat::Wav16) return encoder_->wav.write(samples, frames) || fail(encoder_->wav.error());
    if (format_ == AudioFormat::Mp3) {
        // libsndfile's MP3 encoder garbles 16-bit frames (a loud hiss, clipped) but takes float
        // frames right; every 16-bit value is exact as a float over 32,768.
        std::vector<float>& scaled = encoder_->scaled;
        scaled.resize(count);
        for (size_t i = 0; i < count; ++i) scaled[i] = static_cast<float>(samples[i]) / 32768.0f;
        if (sf_writef_float(encoder_->sound, scaled.data(), frames) != frames) return fail(path_ + ": cannot write: " + sf_strerror(encoder_->sound));
        return true;
    }
    if (encoder_->resampler == nullptr) {
        if (sf_writef_short(encoder_->sound, samples, frames) != frames) return fail(path_ + ": cannot write: " + sf_strerror(encoder_->sound));
        return true;
    }
    // Resampled frames come out as the filter fills; the rest is flushed by finish().
    std::vector<int16_t>& out = encoder_->resampled;
    // Room for the input scaled by 48,000/44,100, plus slack: 1,000 frames give 2,176 + 64 = 2,240
    // values, which is 1,120 frames (out.size() / 2).
    out.resize(static_cast<size_t>(frames) * 2 * kOpusRate / kRate + 64);
    size_t used = 0, made = 0;
    // soxr may take only part of the input in one call, so the loop goes on until all input is
    // used and a call makes no frames.
    do {
        size_t in = 0;
        const soxr_error_t problem = soxr_process(encoder_->resampler, samples + 2 * used, static_cast<size_t>(frames) - used, &in,
                                                  out.data(), out.size() / 2, &made);
        if (problem != nullptr) return fail(path_ + ": cannot resample: " + problem);
        used += in;
        if (made > 0 && sf_writef_short(encoder_->sound, out.data(), static_cast<sf_count_t>(made)) != static_cast<sf_count_t>(made)) {
            return fail(path_ + ": cannot write: " + sf_strerror(encoder_->sound));
        }
    } while (used < static_cast<size_t>(frames) || made > 0);
    return true;
}

bool AudioOutput::writeFloat(const float* samples, int frames) {
    if (failed_) return false;
    writtenFrames_ += frames;
    if (sf_writef_float(encoder_->sound, samples, frames) != frames) return fail(path_ + ": cannot write: " + sf_strerror(encoder_->sound));
    return true;
}

bool AudioOutput::finish() {
    if (failed_) return false;
    if (isStdStream(path_)) {
        if (writtenFrames_ != promisedFrames_) return fail("stdout: " + std::to_string(writtenFrames_) + " frames written, not the " +
                                                           std::to_string(promisedFrames_) + " the header gives");
        return flushStdout() || fail("");
    }
    if (format_ == AudioFormat::Wav16) return encoder_->wav.finish() || fail(encoder_->wav.error());
    if (encoder_->resampler != nullptr) {
        std::vector<int16_t>& out = encoder_->resampled;
        // A null input tells soxr the input has ended. The loop drains up to 4,096 frames per pass
        // until nothing comes out.
        out.resize(8192);
        size_t made = 0;
        do {
            const soxr_error_t problem = soxr_process(encoder_->resampler, nullptr, 0, nullptr, out.data(), out.size() / 2, &made);
            if (problem != nullptr) return fail(path_ + ": cannot resample: " + problem);
            if (made > 0 && sf_writef_short(encoder_->sound, out.data(), static_cast<sf_count_t>(made)) != static_cast<sf_count_t>(made)) {
                return fail(path_ + ": cannot write: " + sf_strerror(encoder_->sound));
            }
        } while (made > 0);
    }
    const int closed = sf_close(encoder_->sound);
    // Cleared so that the Encoder's destructor does not close the handle a second time.
    encoder_->sound = nullptr;
    if (closed != 0) return fail(path_ + ": cannot write: " + sf_error_number(closed));
    // The file is committed only after libsndfile has written and closed it.
    return encoder_->file.commit() || fail(encoder_->file.error());
}
