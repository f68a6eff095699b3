// The sound decoder on files of every depth, encoding, layout and rate a user may pick, on files
// whose headers lie in ways real files do, and on broken files it must refuse without reading
// past the end.
#include "sound_file.h"
#include "wav_files.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::test {
namespace {

using media::DecodeSound;
using media::SoundError;
using media::SoundErrorName;

// One sample depth: the bytes of a few samples as the file holds them, and the levels they mean.
struct Depth {
    const char* name;
    // The format tag written into the header, kTagPcm or kTagFloat.
    std::uint16_t tag;
    // Bits per sample as the header states them; each entry in samples is this many bits long.
    std::uint16_t bits;
    int subtype; // what libsndfile reports
    // One inner vector per sample, in the byte order the file stores it; samples[i] decodes to
    // levels[i].
    std::vector<std::vector<std::uint8_t>> samples;
    std::vector<float> levels;
};

// Returns the low `bytes` bytes of value as PutLe writes them, for building sample bytes and
// header fields.
std::vector<std::uint8_t> Le(std::uint64_t value, int bytes)
{
    std::vector<std::uint8_t> out;
    PutLe(out, value, bytes);
    return out;
}

// Writes the float's bit pattern, so NaN and infinity go into a file exactly as stored.
std::vector<std::uint8_t> F32(float value) { return Le(std::bit_cast<std::uint32_t>(value), 4); }
std::vector<std::uint8_t> F64(double value) { return Le(std::bit_cast<std::uint64_t>(value), 8); }

const std::vector<Depth>& Depths()
{
    // 8-bit PCM is unsigned with 0x80 as silence, the wider PCM depths are signed; Pcm32 0x100 is
    // 256 / 2^31 = 1 / 8388608, and 0xFFFF0000 is -65536 / 2^31 = -1 / 32768. Float levels outside
    // -1 .. 1 are clamped (1.5 to 1, -3 to -1, infinity to 1) and NaN becomes 0.
    static const std::vector<Depth> depths = {
        {"Pcm8", kTagPcm, 8, SF_FORMAT_PCM_U8,
         {{0x80}, {0x00}, {0xFF}, {0x81}, {0x40}},
         {0.0f, -1.0f, 127.0f / 128.0f, 1.0f / 128.0f, -0.5f}},
        {"Pcm16", kTagPcm, 16, SF_FORMAT_PCM_16,
         {Le(0, 2), Le(0x8000, 2), Le(0x7FFF, 2), Le(1, 2), Le(0xC000, 2)},
         {0.0f, -1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f, -0.5f}},
        {"Pcm24", kTagPcm, 24, SF_FORMAT_PCM_24,
         {Le(0, 3), Le(0x800000, 3), Le(0x7FFFFF, 3), Le(1, 3), Le(0x400000, 3), Le(0xFFFFFF, 3)},
         {0.0f, -1.0f, 8388607.0f / 8388608.0f, 1.0f / 8388608.0f, 0.5f, -1.0f / 8388608.0f}},
        {"Pcm32", kTagPcm, 32, SF_FORMAT_PCM_32,
         {Le(0, 4), Le(0x80000000, 4), Le(0x40000000, 4), Le(0x100, 4), Le(0xFFFF0000, 4)},
         {0.0f, -1.0f, 0.5f, 1.0f / 8388608.0f, -1.0f / 32768.0f}},
        {"Float32", kTagFloat, 32, SF_FORMAT_FLOAT,
         {F32(0.0f), F32(-1.0f), F32(0.5f), F32(-0.25f), F32(1.5f), F32(std::numeric_limits<float>::quiet_NaN())},
         {0.0f, -1.0f, 0.5f, -0.25f, 1.0f, 0.0f}},
        {"Float64", kTagFloat, 64, SF_FORMAT_DOUBLE,
         {F64(0.0), F64(0.125), F64(-0.75), F64(-3.0), F64(std::numeric_limits<double>::infinity())},
         {0.0f, 0.125f, -0.75f, -1.0f, 1.0f}},
    };
    return depths;
}

using GoodFile = std::tuple<std::size_t /*depth*/, int /*channels*/, std::uint32_t /*rate*/, bool /*extensible*/>;

// Parameters are an index into Depths(), the channel count, the sample rate, and whether the file
// uses the extensible format tag.
class SoundFileGoodWav : public ::testing::TestWithParam<GoodFile> {};

// Sample i of the file is the depth's sample i modulo their count, over two full rounds.
TEST_P(SoundFileGoodWav, GivesTheLevelsOfEverySample)
{
    const auto [index, channels, rate, extensible] = GetParam();
    const Depth& depth = Depths()[index];
    // Two rounds of the depth's samples for each channel, so count is always a whole number of
    // frames; Pcm24 in stereo gives 6 × 2 × 2 = 24 samples, 12 frames.
    const std::size_t count = depth.samples.size() * std::size_t(channels) * 2;
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& sample = depth.samples[i % depth.samples.size()];
        data.insert(data.end(), sample.begin(), sample.end());
    }
    WavHeader header;
    header.tag = extensible ? kTagExtensible : depth.tag;
    // The depth's own tag travels as subTag, which identifies the encoding when tag is
    // kTagExtensible.
    header.subTag = depth.tag;
    header.channels = std::uint16_t(channels);
    header.rate = rate;
    header.bits = depth.bits;

    const media::SoundResult result = DecodeSound(WavFile(header, data));

    ASSERT_TRUE(result.Ok()) << SoundErrorName(result.error);
    const media::DecodedSound& sound = result.sound;
    // The container type follows the tag (WAVEX for extensible, WAV otherwise), while the subtype
    // follows the depth alone.
    EXPECT_EQ(sound.format & SF_FORMAT_TYPEMASK, extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV);
    EXPECT_EQ(sound.format & SF_FORMAT_SUBMASK, depth.subtype);
    EXPECT_EQ(sound.channels, channels);
    EXPECT_EQ(sound.sampleRate, rate);
    EXPECT_EQ(sound.FrameCount(), count / std::size_t(channels));
    ASSERT_EQ(sound.samples.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(sound.samples[i], depth.levels[i % depth.levels.size()]) << "sample " << i;
}

// Gives names such as Pcm24_2ch_44100Hz_Extensible, one per combination.
std::string GoodFileName(const ::testing::TestParamInfo<GoodFile>& info)
{
    const auto [index, channels, rate, extensible] = info.param;
    return std::string(Depths()[index].name) + "_" + std::to_string(channels) + "ch_" + std::to_string(rate) + "Hz" +
           (extensible ? "_Extensible" : "");
}

// Range(0, 6) must match the number of rows in Depths(); with 2 channel counts, 3 rates and 2 tags
// that is 72 cases.
INSTANTIATE_TEST_SUITE_P(EveryDepth, SoundFileGoodWav,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 6), ::testing::Values(1, 2),
                                            ::testing::Values(8000u, 44100u, 48000u), ::testing::Bool()),
                         GoodFileName);

// The good-file test indexes samples and levels with the same i, so tables of different lengths
// would pair bytes with the wrong levels.
TEST(SoundFileDepths, TableHasOneLevelPerSample)
{
    for (const Depth& depth : Depths())
        EXPECT_EQ(depth.samples.size(), depth.levels.size()) << depth.name;
}

// Eight frames of stereo 16-bit, all at level 0.5.
std::vector<std::uint8_t> HalfLevelFrames(std::size_t frames)
{
    // Stereo means frames * 2 samples; 0x4000 is 16384, half of 32768, which decodes to 0.5.
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < frames * 2; ++i)
        PutLe(data, 0x4000, 2);
    return data;
}

WavHeader Stereo16()
{
    // Only channels and rate are set; every other field keeps WavHeader's default.
    WavHeader header;
    header.channels = 2;
    header.rate = 44100;
    return header;
}

struct Oddity {
    const char* name;
    std::vector<std::uint8_t> file;
    // Expected frame count and first sample after decoding.
    std::size_t frames;
    float firstLevel;
};

// Files with faults that real writers make, or layouts the format allows, all of which play.
TEST(SoundFile, TakesFilesWhoseHeadersLieOrAreUnusual)
{
    const auto eight = HalfLevelFrames(8);
    auto lyingSizes = Stereo16();
    // For 2 channels of 16 bits the true values are 4 and 44100 × 4 = 176400; the decoder must
    // play the file anyway.
    lyingSizes.blockAlign = 1;
    lyingSizes.byteRate = 7;
    WavHeader twelveBits = Stereo16(); // left-justified in 16-bit containers
    twelveBits.bits = 12;
    // Extensible with 24 valid bits in 32-bit containers; its only sample, 0xC0000000, is -2^30 as
    // a signed value, so -2^30 / 2^31 = -0.5.
    WavHeader twentyFourIn32;
    twentyFourIn32.tag = kTagExtensible;
    twentyFourIn32.bits = 32;
    twentyFourIn32.validBits = 24;
    WavHeader cbSizeZero = Stereo16();
    std::vector<std::uint8_t> fmt18 = FormatBody(cbSizeZero);
    // A cbSize of zero after the plain body gives the 18-byte fmt the case names.
    PutLe(fmt18, 0, 2);
    const std::vector<std::uint8_t> oddList = {'a', 'b', 'c'};

    // Each file still holds the eight half-level frames; for data sizes, 1000 * 4 claims 1000
    // frames where 8 exist, and 8 * 4 + 2 ends two bytes into a ninth frame, which is left out.
    const std::vector<Oddity> oddities = {
        {"data size beyond the end: the frames that are there",
         WavImage().Format(Stereo16()).ChunkHeader("data", 1000 * 4).Raw(eight).Bytes(), 8, 0.5f},
        {"data size of a stream whose length was never written",
         WavImage().Format(Stereo16()).ChunkHeader("data", 0xFFFFFFFF).Raw(eight).Bytes(), 8, 0.5f},
        {"half a frame at the end is left out",
         WavImage().Format(Stereo16()).ChunkHeader("data", 8 * 4 + 2).Raw(eight).Raw(Le(0x4000, 2)).Bytes(), 8, 0.5f},
        {"RIFF size zero", WavImage().Format(Stereo16()).Data(eight).RiffSize(0).Bytes(), 8, 0.5f},
        {"RIFF size huge", WavImage().Format(Stereo16()).Data(eight).RiffSize(0xFFFFFFF0).Bytes(), 8, 0.5f},
        {"block align and byte rate wrong", WavImage().Format(lyingSizes).Data(eight).Bytes(), 8, 0.5f},
        {"odd-sized chunk with its pad byte before fmt",
         WavImage().Chunk("LIST", oddList).Format(Stereo16()).Data(eight).Bytes(), 8, 0.5f},
        {"fmt of 18 bytes with an empty extension", WavImage().Chunk("fmt ", fmt18).Data(eight).Bytes(), 8, 0.5f},
        {"12-bit PCM in 16-bit containers", WavImage().Format(twelveBits).Data(eight).Bytes(), 8, 0.5f},
        {"24 valid bits in 32-bit containers",
         WavImage().Format(twentyFourIn32).Data(Le(0xC0000000, 4)).Bytes(), 1, -0.5f},
        {"a second fmt and a second data chunk are ignored",
         WavImage().Format(Stereo16()).Data(eight).Format(WavHeader{}).Data(Le(0, 2)).Bytes(), 8, 0.5f},
        {"chunks after data",
         WavImage().Format(Stereo16()).Data(eight).Chunk("LIST", oddList).Bytes(), 8, 0.5f},
    };
    for (const Oddity& oddity : oddities) {
        SCOPED_TRACE(oddity.name);
        const media::SoundResult result = DecodeSound(oddity.file);
        ASSERT_TRUE(result.Ok()) << SoundErrorName(result.error);
        EXPECT_EQ(result.sound.FrameCount(), oddity.frames);
        EXPECT_EQ(result.sound.samples.front(), oddity.firstLevel);
    }
}

struct Broken {
    const char* name;
    std::vector<std::uint8_t> file;
    SoundError error;
};

// A captureless lambda converts to this function pointer, so each broken case can change one field
// of a stereo 16-bit header inline.
WavHeader With(void (*change)(WavHeader&))
{
    WavHeader header = Stereo16();
    change(header);
    return header;
}

TEST(SoundFile, RefusesBrokenFiles)
{
    const auto eight = HalfLevelFrames(8);
    // The bare RIFF head with no chunks; the "eleven bytes" case drops its last byte.
    const auto riff = WavImage().Bytes();
    std::vector<std::uint8_t> shortFmt = FormatBody(Stereo16());
    // A plain fmt body is 16 bytes; at 14 it ends before its bits-per-sample field.
    shortFmt.resize(14);
    WavHeader extensible = Stereo16();
    extensible.tag = kTagExtensible;
    std::vector<std::uint8_t> cutExtension = FormatBody(extensible);
    // Cut to 18 bytes the extensible body ends at cbSize, before its valid bits, channel mask and
    // sub-format GUID.
    cutExtension.resize(18);
    std::vector<std::uint8_t> foreignGuid = FormatBody(extensible);
    // The GUID ends the extensible body, so flipping its last byte names a sub-format the decoder
    // does not know.
    foreignGuid.back() ^= 0xFF;
    // A fmt chunk header that claims 16 bytes followed by only the 2-byte format tag.
    const std::vector<std::uint8_t> fmtHead = WavImage().ChunkHeader("fmt ", 16).Raw(Le(1, 2)).Bytes();

    // Most faults give NotSound; a rate outside the accepted range gives BadSampleRate (999 and
    // 768001), but rates 0 and 0xFFFFFFFF are refused as NotSound, and 65 channels gives
    // BadChannels, with HalfLevelFrames(65) supplying two frames of 65 channels.
    const std::vector<Broken> broken = {
        {"empty file", {}, SoundError::NotSound},
        {"eleven bytes", std::vector<std::uint8_t>(riff.begin(), riff.end() - 1), SoundError::NotSound},
        {"not RIFF", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, SoundError::NotSound},
        {"not WAVE", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, SoundError::NotSound},
        {"no chunks", riff, SoundError::NotSound},
        {"a cut chunk header", WavImage().Raw(Le(0x20746D66, 4)).Bytes(), SoundError::NotSound},
        {"header cut inside fmt", fmtHead, SoundError::NotSound},
        {"fmt of 14 bytes", WavImage().Chunk("fmt ", shortFmt).Data(eight).Bytes(), SoundError::NotSound},
        {"extensible cut short", WavImage().Chunk("fmt ", cutExtension).Data(eight).Bytes(), SoundError::NotSound},
        {"extensible of a foreign sub-format", WavImage().Chunk("fmt ", foreignGuid).Data(eight).Bytes(),
         SoundError::NotSound},
        {"ADPCM", WavFile(With([](WavHeader& h) { h.tag = 2; }), eight), SoundError::NotSound},
        {"MPEG layer 3", WavFile(With([](WavHeader& h) { h.tag = 0x55; }), eight), SoundError::NotSound},
        {"extensible MP3", WavFile(With([](WavHeader& h) { h.tag = kTagExtensible; h.subTag = 0x55; }), eight),
         SoundError::NotSound},
        {"PCM of 0 bits", WavFile(With([](WavHeader& h) { h.bits = 0; }), eight), SoundError::NotSound},
        {"PCM of 33 bits", WavFile(With([](WavHeader& h) { h.bits = 33; }), eight), SoundError::NotSound},
        {"PCM of 64 bits", WavFile(With([](WavHeader& h) { h.bits = 64; }), eight), SoundError::NotSound},
        {"float of 16 bits", WavFile(With([](WavHeader& h) { h.tag = kTagFloat; h.bits = 16; }), eight),
         SoundError::NotSound},
        {"float of 24 bits", WavFile(With([](WavHeader& h) { h.tag = kTagFloat; h.bits = 24; }), eight),
         SoundError::NotSound},
        {"zero channels", WavFile(With([](WavHeader& h) { h.channels = 0; }), eight), SoundError::NotSound},
        {"rate 0", WavFile(With([](WavHeader& h) { h.rate = 0; }), eight), SoundError::NotSound},
        {"rate 999", WavFile(With([](WavHeader& h) { h.rate = 999; }), eight), SoundError::BadSampleRate},
        {"rate 768001", WavFile(With([](WavHeader& h) { h.rate = 768001; }), eight), SoundError::BadSampleRate},
        {"rate 4294967295", WavFile(With([](WavHeader& h) { h.rate = 0xFFFFFFFF; }), eight), SoundError::NotSound},
        {"65 channels", WavFile(With([](WavHeader& h) { h.channels = 65; }), HalfLevelFrames(65)), SoundError::BadChannels},
        // libsndfile wants the format before the samples; no writer we know puts it after.
        {"data before fmt", WavImage().Data(eight).Format(Stereo16()).Bytes(), SoundError::NotSound},
        {"no data chunk", WavImage().Format(Stereo16()).Bytes(), SoundError::NotSound},
        {"fmt that claims the rest of the file hides data",
         WavImage().ChunkHeader("fmt ", 0xFFFFFF00).Raw(FormatBody(Stereo16())).Data(eight).Bytes(), SoundError::NotSound},
        {"an empty data chunk", WavImage().Format(Stereo16()).Data({}).Bytes(), SoundError::NoSamples},
        {"data of half a frame", WavImage().Format(Stereo16()).Data(Le(0x4000, 3)).Bytes(), SoundError::NoSamples},
        {"data that claims two gigabytes and holds nothing",
         WavImage().Format(Stereo16()).ChunkHeader("data", 0x7FFFFFF0).Bytes(), SoundError::NoSamples},
    };
    for (const Broken& file : broken) {
        SCOPED_TRACE(file.name);
        const media::SoundResult result = DecodeSound(file.file);
        // Comparing names rather than enum values makes a failure print readable error kinds.
        EXPECT_EQ(SoundErrorName(result.error), std::string(SoundErrorName(file.error)));
        // Every refusal leaves the sample vector empty, whatever the error.
        EXPECT_TRUE(result.sound.samples.empty());
    }
}

// More samples than the cap: the first kMaxSoundSamples are given, no more.
TEST(SoundFile, DecodesNoMoreThanTheSampleCap)
{
    WavHeader header;
    // With 8 bits each byte is one sample; 0xC0 is 192, 64 above the unsigned midpoint of 128, so
    // each decodes to 64 / 128 = 0.5.
    header.bits = 8;
    // A thousand samples over the cap, so the result must be cut, not merely fit.
    const std::vector<std::uint8_t> data(media::kMaxSoundSamples + 1000, 0xC0);
    const media::SoundResult result = DecodeSound(WavFile(header, data));
    ASSERT_TRUE(result.Ok()) << SoundErrorName(result.error);
    EXPECT_EQ(result.sound.samples.size(), media::kMaxSoundSamples);
    // The last sample kept is still a real one, not zero fill.
    EXPECT_EQ(result.sound.samples.back(), 0.5f);
}

class SoundFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in place; the blanks in the directory name reach every path the
        // fixture's tests build.
        char pattern[] = "/tmp/kelvo wav test XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    // Removes the directory with every file a test wrote in it.
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string directory;
};

// Encodings other than plain PCM and float, as other programs write them: a tone written by
// libsndfile's encoder comes back as the same tone, near enough for the encoding's loss.
TEST_F(SoundFileOnDisk, DecodesEveryEncodingOfWavAndOtherContainers)
{
    const struct {
        const char* name;
        int format;
        int channels;
        double tolerance; // of a level, after the encoding's loss
    } encodings[] = {
        {"mu-law", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 0.02},
        {"A-law", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, 0.02},
        {"IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 0.1},
        {"MS ADPCM", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 0.1},
        {"GSM 6.10", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 0.2},
        {"extensible 24-bit", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 1e-6},
        {"AIFF 16-bit", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 1e-4},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 1e-4},
    };
    constexpr int kRate = 8000;
    // 4000 frames at 8000 Hz is half a second of a 440 Hz tone at amplitude 0.5.
    constexpr int kFrames = 4000;
    constexpr double kLevel = 0.5;
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        // libsndfile writes the format from info.format, not from the name, so one extension
        // serves every row.
        const std::string path = directory + "/" + encoding.name + ".snd";
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = encoding.channels;
        info.format = encoding.format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        // With a null handle sf_strerror reports why the last open failed.
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<float> tone;
        for (int f = 0; f < kFrames; ++f)
            for (int c = 0; c < encoding.channels; ++c)
                tone.push_back(float(kLevel * std::sin(2 * M_PI * 440 * f / kRate)));
        ASSERT_EQ(sf_writef_float(file, tone.data(), kFrames), kFrames);
        sf_close(file);

        const media::SoundResult result = media::ReadSoundFile(path);
        ASSERT_TRUE(result.Ok()) << SoundErrorName(result.error);
        EXPECT_EQ(result.sound.format & SF_FORMAT_SUBMASK, encoding.format & SF_FORMAT_SUBMASK);
        EXPECT_EQ(result.sound.channels, encoding.channels);
        EXPECT_EQ(result.sound.sampleRate, std::uint32_t(kRate));
        // Block codecs pad their last block with silence.
        ASSERT_GE(result.sound.FrameCount(), std::size_t(kFrames));
        // Up to 1024 frames of padding are allowed on top of the 4000 written.
        ASSERT_LE(result.sound.FrameCount(), std::size_t(kFrames) + 1024);
        float peak = 0;
        for (const float sample : result.sound.samples)
            peak = std::max(peak, std::abs(sample));
        // The largest magnitude over all samples should come back near 0.5, within the row's
        // tolerance.
        EXPECT_NEAR(peak, kLevel, encoding.tolerance);
        // A frame in the middle, past any codec's start-up, follows the tone.
        const std::size_t middle = std::size_t(kFrames / 2 + 5);
        EXPECT_NEAR(result.sound.samples[middle * std::size_t(encoding.channels)],
                    kLevel * std::sin(2 * M_PI * 440 * double(middle) / kRate), 2 * encoding.tolerance + 0.05);
    }
}


TEST_F(SoundFileOnDisk, ReadsAFileWhosePathHasBlanks)
{
    // Blanks and parentheses in the file name are passed to ReadSoundFile as they are.
    const std::string path = directory + "/alarm tone (copy).wav";
    ASSERT_TRUE(WriteFile(path, ToneWav24(8000, 1, 440, 0.5, 0.25)));
    const media::SoundResult result = media::ReadSoundFile(path);
    ASSERT_TRUE(result.Ok()) << SoundErrorName(result.error);
    EXPECT_EQ(result.sound.FrameCount(), 2000u);
    // The subtype shows the file was read as 24-bit PCM.
    EXPECT_EQ(result.sound.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
}

// Whatever the header says, at most kMaxSoundFileBytes are read: a float64 file of 70 MiB (sparse,
// so it costs no disk) whose data chunk claims everything gives the samples of the first 64 MiB.
TEST_F(SoundFileOnDisk, ReadsNoMoreThanTheFileCap)
{
    const std::string path = directory + "/huge.wav";
    WavHeader header;
    header.tag = kTagFloat;
    header.bits = 64;
    // A data size of 0xFFFFFFFF claims more than the file holds, so only the file's length or the
    // byte cap can end the read.
    const std::vector<std::uint8_t> head = WavImage().Format(header).ChunkHeader("data", 0xFFFFFFFF).Bytes();
    ASSERT_TRUE(WriteFile(path, head));
    // 70 << 20 is 73400320 bytes; truncate extends the file with zeros and allocates no blocks for
    // them.
    ASSERT_EQ(::truncate(path.c_str(), 70 << 20), 0);
    const media::SoundResult result = media::ReadSoundFile(path);
    ASSERT_TRUE(result.Ok()) << SoundErrorName(result.error);
    // Only the bytes up to the cap count, less the header, at 8 bytes per float64 sample.
    EXPECT_EQ(result.sound.samples.size(), (media::kMaxSoundFileBytes - head.size()) / 8);
}

TEST_F(SoundFileOnDisk, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    const std::string fifo = directory + "/alarm.wav";
    // Opening a FIFO with no writer for reading would block, so a decoder that opened it plainly
    // would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
    } paths[] = {
        {"missing file", directory + "/missing.wav"},
        {"directory", directory},
        {"FIFO with no writer", fifo},
        {"character device", "/dev/zero"},
        {"empty path", ""},
    };
    for (const auto& entry : paths) {
        SCOPED_TRACE(entry.name);
        // Each non-regular path, including the endless /dev/zero and the empty path, comes back as
        // Unreadable.
        EXPECT_EQ(media::ReadSoundFile(entry.path).error, SoundError::Unreadable);
    }
}

} // namespace
} // namespace kelvo::test
