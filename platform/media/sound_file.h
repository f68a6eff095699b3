// Sound files as users pick them for alarm sounds, decoded by libsndfile: WAV of every PCM depth,
// float, µ-law, A-law and ADPCM, plain or extensible, and the other containers libsndfile reads
// (AIFF, FLAC, Ogg). The desktop's sound helpers refuse 24- and 32-bit PCM, so the program
// decodes the samples itself and hands the output plain levels. No Qt: the fuzzer builds this
// file alone.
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
inline constexpr std::size_t kMaxSoundFileBytes = std::size_t(64) << 20;
inline constexpr std::size_t kMaxSoundSamples = std::size_t(16) << 20;

// Rates outside this range are taken for a damaged header rather than sound; so are more channels
// than any sound card has.
inline constexpr std::uint32_t kMinSoundRate = 1000;
inline constexpr std::uint32_t kMaxSoundRate = 768000;
inline constexpr int kMaxSoundChannels = 64;

// Interleaved samples, frame after frame, as levels in -1 .. 1 (a float file's NaN becomes 0,
// its overshoot is clipped).
struct DecodedSound {
    int channels = 0;
    std::uint32_t sampleRate = 0;
    int format = 0; // libsndfile's SF_FORMAT_* of the file, container and encoding
    std::vector<float> samples;

    std::size_t FrameCount() const { return channels > 0 ? samples.size() / std::size_t(channels) : 0; }
};

enum class SoundError {
    None,
    Unreadable,     // no such file, not a regular file, or no permission
    NotSound,       // libsndfile knows no format in it, or its header is broken
    BadChannels,    // no channels, or more than kMaxSoundChannels
    BadSampleRate,  // outside kMinSoundRate .. kMaxSoundRate
    NoSamples,      // not one whole frame could be decoded
};

struct SoundResult {
    SoundError error = SoundError::None;
    DecodedSound sound; // empty unless error is None

    bool Ok() const { return error == SoundError::None; }
};

// Decodes a whole file image held in memory; libsndfile reads it through callbacks that never
// go outside `bytes`.
SoundResult DecodeSound(std::span<const std::uint8_t> bytes);

// Reads at most kMaxSoundFileBytes of the regular file at `path` (bytes as the file system takes
// them; a relative path counts from the current directory) and decodes them. A FIFO or device
// is refused without being read, so a path to one cannot hang the caller.
SoundResult ReadSoundFile(const std::string& path);

const char* SoundErrorName(SoundError error);

// Where the program looks for a sound: an absolute path as it stands, a relative one (the default
// "trip.wav" and the like) in `programDirectory`, where the project's own sounds lie beside the
// program, whatever the current directory of the start (desktop menu, terminal, script).
std::string ResolveSoundPath(const std::string& path, const std::string& programDirectory);

} // namespace kelvo::media
