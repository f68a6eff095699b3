// Samples of a WAV file made fit for an output that does not take the file's own layout: other
// channel count, other rate, other sample encoding. Used only when the output refuses the file's
// layout; most outputs take any rate and channel count, and then only the encoding changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::media {

// Every result is cut to whole frames within this many samples, so an upmix or a rate change
// cannot grow a capped sound beyond the cap.
inline constexpr std::size_t kMaxConvertedSamples = std::size_t(16) << 20;

// Interleaved samples with `from` channels as samples with `to` channels. Output channel c is the
// mean of the input channels i with i % to == c when there are fewer outputs (so nothing is lost
// and nothing gets louder), and input channel c % from when there are more (mono to all).
std::vector<float> MixChannels(std::span<const float> samples, int from, int to);

// Linear interpolation between neighbouring frames from one rate to another. Good enough for an
// alarm tone; used only for rates the output cannot take at all.
std::vector<float> Resample(std::span<const float> samples, int channels, std::uint32_t fromRate,
                            std::uint32_t toRate);

// What the output takes, as byte layouts of one sample in native byte order.
enum class SampleEncoding { UInt8, Int16, Int32, Float };

std::size_t BytesPerSample(SampleEncoding encoding);

// Samples in -1 .. 1 written into `out`, which holds BytesPerSample(encoding) bytes per sample.
// Out-of-range values are clipped; integers are rounded to nearest.
void EncodeSamples(std::span<const float> samples, SampleEncoding encoding, std::span<std::uint8_t> out);

} // namespace kelvo::media
