// Any bytes as a sound file: decoding must neither crash nor read outside the input, must stay
// within its sample cap, and every sample it gives must be a level in -1 .. 1 with whole frames.
// The samples then go through the conversions the player may use, which must keep to their caps.
#include "pcm_conversion.h"
#include "sound_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace kelvo::media;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const SoundResult result = DecodeSound(std::span(data, size));
    if (!result.Ok()) {
        Check(result.sound.samples.empty());
        return 0;
    }
    const DecodedSound& sound = result.sound;
    Check(sound.channels > 0 && sound.channels <= kMaxSoundChannels);
    Check(sound.sampleRate >= kMinSoundRate && sound.sampleRate <= kMaxSoundRate);
    Check(!sound.samples.empty() && sound.samples.size() <= kMaxSoundSamples);
    Check(sound.samples.size() % std::size_t(sound.channels) == 0);
    for (const float sample : sound.samples)
        Check(sample >= -1.0f && sample <= 1.0f);

    // The player's fallback: to stereo at 48 kHz, and to 16-bit.
    const std::vector<float> stereo = MixChannels(sound.samples, sound.channels, 2);
    Check(stereo.size() == 2 * std::min(sound.FrameCount(), kMaxConvertedSamples / 2));
    const std::vector<float> resampled = Resample(stereo, 2, sound.sampleRate, 48000);
    Check(resampled.size() <= kMaxConvertedSamples && resampled.size() % 2 == 0);
    std::vector<std::uint8_t> bytes(resampled.size() * BytesPerSample(SampleEncoding::Int16));
    EncodeSamples(resampled, SampleEncoding::Int16, bytes);
    return 0;
}
