/*
 * Adapts interleaved float samples to an output's layout: MixChannels changes the channel count,
 * Resample the rate, and EncodeSamples writes them as bytes of one sample encoding. Each step
 * takes the previous step's result, and the two that build new vectors pass their frame count
 * through CappedFrames first. Because of that cap, no upmix or rate increase can produce more than
 * kMaxConvertedSamples samples, and every result holds only whole frames.
 */
#include "pcm_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo::media {
namespace {

std::size_t CappedFrames(std::size_t frames, int channels)
{
    // Divides by channels, so channels must be positive. For example, with 6 channels at most
    // 2796202 frames fit within 16 << 20 samples.
    return std::min(frames, kMaxConvertedSamples / std::size_t(channels));
}

template <typename T>
void Store(std::uint8_t* out, T value)
{
    // memcpy writes through a pointer that may not be aligned for T, and keeps native byte order.
    std::memcpy(out, &value, sizeof value);
}

} // namespace

std::vector<float> MixChannels(std::span<const float> samples, int from, int to)
{
    if (from <= 0 || to <= 0)
        return {};
    // A trailing partial frame is dropped: 7 samples with from 2 give 3 frames.
    const std::size_t frames = CappedFrames(samples.size() / std::size_t(from), to);
    std::vector<float> out(frames * std::size_t(to));
    for (std::size_t f = 0; f < frames; ++f) {
        const float* in = samples.data() + f * std::size_t(from);
        float* frame = out.data() + f * std::size_t(to);
        if (to >= from) {
            for (int c = 0; c < to; ++c)
                frame[c] = in[c % from];
            continue;
        }
        for (int c = 0; c < to; ++c) {
            double sum = 0;
            int count = 0;
            // count is at least 1 because c < to < from. From 6 to 2, output 0 is the mean of
            // inputs 0, 2 and 4.
            for (int i = c; i < from; i += to, ++count)
                sum += in[i];
            frame[c] = float(sum / count);
        }
    }
    return out;
}

std::vector<float> Resample(std::span<const float> samples, int channels, std::uint32_t fromRate,
                            std::uint32_t toRate)
{
    if (channels <= 0 || fromRate == 0 || toRate == 0)
        return {};
    const std::size_t inFrames = samples.size() / std::size_t(channels);
    if (inFrames == 0)
        return {};
    // Rounded up: 10 frames from 44100 to 48000 give 480000 / 44100, which becomes 11 frames.
    const std::uint64_t wanted = (std::uint64_t(inFrames) * toRate + fromRate - 1) / fromRate;
    const std::size_t frames = CappedFrames(std::size_t(std::min<std::uint64_t>(wanted, kMaxConvertedSamples)), channels);
    std::vector<float> out(frames * std::size_t(channels));
    const double step = double(fromRate) / double(toRate);
    for (std::size_t f = 0; f < frames; ++f) {
        const double position = double(f) * step;
        // Positions past the last input frame reuse that frame, and the last frame interpolates
        // with itself.
        const std::size_t left = std::min(std::size_t(position), inFrames - 1);
        const std::size_t right = std::min(left + 1, inFrames - 1);
        const float weight = float(position - double(left));
        for (int c = 0; c < channels; ++c) {
            const float a = samples[left * std::size_t(channels) + std::size_t(c)];
            const float b = samples[right * std::size_t(channels) + std::size_t(c)];
            out[f * std::size_t(channels) + std::size_t(c)] = a + (b - a) * weight;
        }
    }
    return out;
}

std::size_t BytesPerSample(SampleEncoding encoding)
{
    switch (encoding) {
    case SampleEncoding::UInt8: return 1;
    case SampleEncoding::Int16: return 2;
    case SampleEncoding::Int32: return 4;
    case SampleEncoding::Float: return 4;
    }
    return 4;
}

void EncodeSamples(std::span<const float> samples, SampleEncoding encoding, std::span<std::uint8_t> out)
{
    const std::size_t width = BytesPerSample(encoding);
    // Writes only as many samples as both spans allow.
    const std::size_t count = std::min(samples.size(), out.size() / width);
    std::uint8_t* p = out.data();
    for (std::size_t i = 0; i < count; ++i, p += width) {
        const float value = std::isnan(samples[i]) ? 0.0f : std::clamp(samples[i], -1.0f, 1.0f);
        switch (encoding) {
        case SampleEncoding::UInt8:
            *p = std::uint8_t(std::lround(std::min(value * 128.0f + 128.0f, 255.0f)));
            break;
        case SampleEncoding::Int16:
            Store(p, std::int16_t(std::lround(std::min(value * 32768.0f, 32767.0f))));
            break;
        case SampleEncoding::Int32:
            Store(p, std::int32_t(std::llround(std::min(double(value) * 2147483648.0, 2147483647.0))));
            break;
        case SampleEncoding::Float:
            Store(p, value);
            break;
        }
    }
}

} // namespace kelvo::media
