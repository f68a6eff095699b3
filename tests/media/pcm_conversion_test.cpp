// Channel mixing, rate change and sample encoding, used when the output refuses a file's layout.
#include "pcm_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace kelvo::test {
namespace {

using media::SampleEncoding;

// Each row shows one mixing rule; for the partial-frame row, {0.1, 0.2, 0.3} from two channels
// holds one whole frame, mixed to (0.1 + 0.2) / 2 = 0.15, and the lone 0.3 is dropped.
TEST(PcmConversion, MixesChannels)
{
    const struct {
        const char* name;
        std::vector<float> in;
        int from;
        int to;
        std::vector<float> out;
    } cases[] = {
        {"same count is a copy", {0.1f, 0.2f, 0.3f, 0.4f}, 2, 2, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"mono to stereo doubles", {0.5f, -0.5f}, 1, 2, {0.5f, 0.5f, -0.5f, -0.5f}},
        {"mono to four", {0.25f}, 1, 4, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"stereo to mono averages", {1.0f, 0.0f, -0.5f, -0.5f}, 2, 1, {0.5f, -0.5f}},
        {"three to two keeps the third", {0.2f, 0.4f, 0.6f}, 3, 2, {0.4f, 0.4f}},
        {"stereo to four repeats the pair", {0.1f, 0.2f}, 2, 4, {0.1f, 0.2f, 0.1f, 0.2f}},
        {"a trailing partial frame is left out", {0.1f, 0.2f, 0.3f}, 2, 1, {0.15f}},
        {"no channels gives nothing", {0.1f}, 0, 2, {}},
    };
    // SCOPED_TRACE adds the row's name to every failure inside the loop, which would otherwise not
    // say which row failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> out = media::MixChannels(c.in, c.from, c.to);
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], c.out[i]) << "sample " << i;
    }
}

// Doubling the rate puts each output frame at half an input frame: {0, 1, 0} gives 0, 0.5, 1, 0.5,
// 0, and the sixth frame, past the last input, repeats it as 0. Halving takes input frames 0 and
// 2, giving 0.0 and 0.2.
TEST(PcmConversion, ChangesTheRateByLinearInterpolation)
{
    const struct {
        const char* name;
        std::vector<float> in;
        int channels;
        std::uint32_t from;
        std::uint32_t to;
        std::vector<float> out;
    } cases[] = {
        {"same rate is a copy", {0.1f, 0.2f, 0.3f}, 1, 8000, 8000, {0.1f, 0.2f, 0.3f}},
        {"double rate puts midpoints between", {0.0f, 1.0f, 0.0f}, 1, 8000, 16000, {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f}},
        {"half rate takes every other frame", {0.0f, 0.1f, 0.2f, 0.3f}, 1, 16000, 8000, {0.0f, 0.2f}},
        {"channels stay apart", {0.0f, 1.0f, 1.0f, 0.0f}, 2, 1000, 2000, {0.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f}},
        {"no frames gives nothing", {}, 1, 8000, 16000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> out = media::Resample(c.in, c.channels, c.from, c.to);
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], c.out[i]) << "sample " << i;
    }
}

// An upmix or a steep rate rise of a capped sound stays within the cap, in whole frames.
TEST(PcmConversion, KeepsResultsWithinTheCap)
{
    // One sample over half the cap: three channels would need more than the cap, so the mix stops
    // at the largest whole count of 3-sample frames, kMaxConvertedSamples / 3 * 3. Raising 1000 Hz
    // to 384000 Hz multiplies by 384 and is cut to exactly the cap.
    const std::vector<float> mono(media::kMaxConvertedSamples / 2 + 1, 0.5f);
    EXPECT_EQ(media::MixChannels(mono, 1, 3).size(), media::kMaxConvertedSamples / 3 * 3);
    EXPECT_EQ(media::Resample(mono, 1, 1000, 384000).size(), media::kMaxConvertedSamples);
}

// Reads element `index` of type T from the byte buffer; memcpy is used because the bytes need not
// be aligned for T.
template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t index)
{
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof value, sizeof value);
    return value;
}

TEST(PcmConversion, EncodesLevelsForTheOutput)
{
    // Out-of-range levels are clamped and NaN becomes silence. Scaling is by 2^15 for 16 bits, so
    // 0.5 gives 16384 while 1.0 is held at 32767; 8-bit output is unsigned around 128, so 0.5
    // gives 128 + 64 = 192.
    const std::vector<float> levels = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
    const std::vector<std::int64_t> uint8 = {128, 255, 0, 192, 255, 0, 128};
    const std::vector<std::int64_t> int16 = {0, 32767, -32768, 16384, 32767, -32768, 0};
    const std::vector<std::int64_t> int32 = {0, 2147483647, -2147483648LL, 1073741824, 2147483647, -2147483648LL, 0};
    const std::vector<float> floats = {0.0f, 1.0f, -1.0f, 0.5f, 1.0f, -1.0f, 0.0f};
    for (const SampleEncoding encoding :
         {SampleEncoding::UInt8, SampleEncoding::Int16, SampleEncoding::Int32, SampleEncoding::Float}) {
        SCOPED_TRACE(int(encoding));
        // Filled with 0xAA first, so a byte left unwritten would show as a mismatch.
        std::vector<std::uint8_t> bytes(levels.size() * media::BytesPerSample(encoding), 0xAA);
        media::EncodeSamples(levels, encoding, bytes);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            switch (encoding) {
            case SampleEncoding::UInt8: EXPECT_EQ(bytes[i], uint8[i]) << i; break;
            case SampleEncoding::Int16: EXPECT_EQ(At<std::int16_t>(bytes, i), int16[i]) << i; break;
            case SampleEncoding::Int32: EXPECT_EQ(At<std::int32_t>(bytes, i), int32[i]) << i; break;
            case SampleEncoding::Float: EXPECT_EQ(At<float>(bytes, i), floats[i]) << i; break;
            }
        }
    }
}

TEST(PcmConversion, NeverWritesPastTheOutput)
{
    const std::vector<float> levels(10, 0.5f);
    std::vector<std::uint8_t> bytes(9, 0xAA); // room for four 16-bit samples and one byte over
    media::EncodeSamples(levels, SampleEncoding::Int16, std::span(bytes.data(), 9));
    // The fourth sample, the last one that fits whole, is still written.
    EXPECT_EQ(At<std::int16_t>(bytes, 3), 16384);
    // The ninth byte holds half a sample's room and is left alone: only whole samples are written.
    EXPECT_EQ(bytes[8], 0xAA);
}

} // namespace
} // namespace kelvo::test
