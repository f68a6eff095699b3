// WAV file images built byte by byte for the tests, with every header field under the test's
// control, so that both good files of every kind and files that lie can be made.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvo::test {

inline constexpr std::uint16_t kTagPcm = 0x0001;
inline constexpr std::uint16_t kTagFloat = 0x0003;
inline constexpr std::uint16_t kTagExtensible = 0xFFFE;

struct WavHeader {
    std::uint16_t tag = kTagPcm;
    std::uint16_t subTag = kTagPcm; // the extensible format's sub-format
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t bits = 16;      // wBitsPerSample as written
    std::uint16_t validBits = 0;  // extensible only; 0 means `bits`
    int blockAlign = -1;          // -1: channels * container bytes
    int byteRate = -1;            // -1: rate * block align
};

// The bytes of a complete "fmt " chunk body for the header (16 bytes, or 40 when extensible).
std::vector<std::uint8_t> FormatBody(const WavHeader& header);

class WavImage {
public:
    // RIFF/WAVE with no chunks yet; the RIFF size is fixed up by Bytes() unless set.
    WavImage();

    WavImage& Chunk(const std::string& id, std::span<const std::uint8_t> body);
    // A chunk header that declares `declaredSize` whatever follows it.
    WavImage& ChunkHeader(const std::string& id, std::uint32_t declaredSize);
    WavImage& Raw(std::span<const std::uint8_t> bytes);
    WavImage& Format(const WavHeader& header) { return Chunk("fmt ", FormatBody(header)); }
    WavImage& Data(std::span<const std::uint8_t> samples) { return Chunk("data", samples); }
    WavImage& RiffSize(std::uint32_t size);

    std::vector<std::uint8_t> Bytes() const;

private:
    std::vector<std::uint8_t> bytes;
    bool riffSizeSet = false;
};

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes);

// A complete file: the header's format and the given sample bytes.
std::vector<std::uint8_t> WavFile(const WavHeader& header, std::span<const std::uint8_t> samples);

// A sine tone of `seconds` at `amplitude` (0..1) in the header's format (PCM of 8, 16, 24 or 32
// bits, float of 32 or 64, plain or extensible), every channel alike.
std::vector<std::uint8_t> ToneWav(const WavHeader& header, double frequency, double amplitude, double seconds);
// The same as 24-bit PCM.
std::vector<std::uint8_t> ToneWav24(std::uint32_t rate, int channels, double frequency, double amplitude,
                                    double seconds);

bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace kelvo::test
