// WAV files as users pick them for alarm sounds: RIFF/WAVE with a "fmt " chunk of PCM (1 to 32
// bits), IEEE float (32 or 64 bits) or WAVE_FORMAT_EXTENSIBLE carrying either, any rate and
// channel count, and a "data" chunk. The desktop's sound helpers refuse 24- and 32-bit PCM, so
// the program reads the samples itself. No Qt: the fuzzer builds this file alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvo::media {

// The file is read up to this many bytes and decoded up to this many samples (64 MiB as float,
// minutes of sound): an alarm sound is a few seconds, and a header that claims gigabytes must
// not make the program allocate them. What lies past either limit is left out; the rest plays.
inline constexpr std::size_t kMaxWavFileBytes = std::size_t(64) << 20;
inline constexpr std::size_t kMaxWavSamples = std::size_t(16) << 20;

// Rates outside this range are taken for a damaged header rather than sound.
inline constexpr std::uint32_t kMinWavSampleRate = 1000;
inline constexpr std::uint32_t kMaxWavSampleRate = 768000;

enum class WavEncoding { Pcm, Float };

struct WavFormat {
    WavEncoding encoding = WavEncoding::Pcm;
    int bitsPerSample = 0; // as the header states; PCM of 1 to 32 bits, float of 32 or 64
    int bytesPerSample = 0; // the container of one sample in the file
    int channels = 0;
    std::uint32_t sampleRate = 0;
};

// Interleaved samples, frame after frame, scaled to -1 .. 1 (NaN of a float file becomes 0).
struct WavSound {
    WavFormat format;
    std::vector<float> samples;

    std::size_t FrameCount() const { return format.channels > 0 ? samples.size() / std::size_t(format.channels) : 0; }
};

enum class WavError {
    None,
    Unreadable,          // no such file, not a regular file, or no permission
    NotWave,             // no RIFF/WAVE header
    NoFormat,            // no "fmt " chunk before the end
    BadFormat,           // "fmt " chunk too short for its format
    UnsupportedEncoding, // neither PCM nor IEEE float, plain or extensible
    UnsupportedBits,     // a sample size the encoding does not have
    BadChannels,         // zero channels
    BadSampleRate,       // outside kMinWavSampleRate .. kMaxWavSampleRate
    NoData,              // no "data" chunk
    NoSamples,           // a "data" chunk without one whole frame in it
};

struct WavResult {
    WavError error = WavError::None;
    WavSound sound; // empty unless error is None

    bool Ok() const { return error == WavError::None; }
};

// Reads a whole file image. Never reads outside `bytes`; a data chunk that claims more than the
// image holds gives the whole frames that are there, as a player of a cut-off recording would.
WavResult ParseWav(std::span<const std::uint8_t> bytes);

// Reads at most kMaxWavFileBytes of the regular file at `path` (bytes as the file system takes
// them; a relative path counts from the current directory) and parses them. A FIFO or device is
// refused without being read, so a path to one cannot hang the caller.
WavResult ReadWavFile(const std::string& path);

const char* WavErrorName(WavError error);

} // namespace kelvo::media
