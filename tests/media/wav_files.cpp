/*
 * Builds WAV file images as byte vectors for the tests, and every multi-byte field goes through
 * PutLe, so all numbers land little-endian. FormatBody turns a WavHeader into a "fmt " chunk body,
 * filling in block align and byte rate only where the header leaves them at -1. WavImage appends
 * chunks to a RIFF/WAVE prefix and patches the RIFF size only in Bytes(). WavFile chains a format
 * chunk and a data chunk. ToneWav first synthesises a sine tone in the header's sample format, and
 * WriteFile stores any image on disk.
 */
#include "wav_files.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <numbers>

namespace kelvo::test {

// Writes the low `bytes` bytes of value, least significant first: 0x1234 with bytes 2 gives 0x34
// then 0x12. Higher bytes are dropped, so a negative number cast to uint64 keeps its
// two's-complement low bytes.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

std::vector<std::uint8_t> FormatBody(const WavHeader& header)
{
    // Container bytes round up, so 24 bits gives 3 and 12 bits gives 2.
    const int container = (header.bits + 7) / 8;
    // A header value of 0 or more is written as it stands, even when it disagrees with channels
    // and bits, so tests can make files that lie; stereo 16-bit left at -1 gives 2 * 2 = 4.
    const int blockAlign = header.blockAlign >= 0 ? header.blockAlign : header.channels * container;
    // The product is taken in 64 bits and then cut to its low 4 bytes; 8000 Hz with block align 4
    // gives 32000.
    const std::int64_t byteRate = header.byteRate >= 0 ? header.byteRate : std::int64_t(header.rate) * blockAlign;
    std::vector<std::uint8_t> body;
    PutLe(body, header.tag, 2);
    PutLe(body, header.channels, 2);
    PutLe(body, header.rate, 4);
    PutLe(body, std::uint64_t(byteRate), 4);
    PutLe(body, std::uint64_t(blockAlign), 2);
    PutLe(body, header.bits, 2);
    // Extensible adds 24 bytes to the common 16, making 40; the cbSize of 22 counts the bytes
    // after it.
    if (header.tag == kTagExtensible) {
        PutLe(body, 22, 2); // cbSize
        PutLe(body, header.validBits ? header.validBits : header.bits, 2);
        PutLe(body, header.channels == 2 ? 0x3 : 0x4, 4); // front left+right, or front centre
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the tag, then a fixed tail.
        PutLe(body, header.subTag, 4);
        // These 12 bytes follow the 4-byte tag to fill the 16-byte sub-format field, and they do
        // not depend on the header.
        for (const std::uint8_t b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
            body.push_back(b);
    }
    return body;
}

WavImage::WavImage()
{
    // Bytes 4..7 are a zero placeholder for the RIFF size, overwritten by RiffSize or by Bytes().
    Raw(std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
}

WavImage& WavImage::ChunkHeader(const std::string& id, std::uint32_t declaredSize)
{
    // Only the first four characters of id are copied, so ids need at least four. declaredSize is
    // never checked against what follows, which lets tests build chunks that claim more or less
    // than they hold.
    bytes.insert(bytes.end(), id.begin(), id.begin() + 4);
    PutLe(bytes, declaredSize, 4);
    return *this;
}

WavImage& WavImage::Chunk(const std::string& id, std::span<const std::uint8_t> body)
{
    ChunkHeader(id, std::uint32_t(body.size()));
    Raw(body);
    // The pad byte is not counted in the declared size: a 3-byte body declares 3 but takes 8 + 3 +
    // 1 bytes.
    if (body.size() % 2)
        bytes.push_back(0); // RIFF pads every chunk to an even size
    return *this;
}

WavImage& WavImage::Raw(std::span<const std::uint8_t> more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

WavImage& WavImage::RiffSize(std::uint32_t size)
{
    // Sets the flag so that Bytes() keeps this value instead of computing its own.
    for (int i = 0; i < 4; ++i)
        bytes[4 + std::size_t(i)] = std::uint8_t(size >> (8 * i));
    riffSizeSet = true;
    return *this;
}

std::vector<std::uint8_t> WavImage::Bytes() const
{
    // Works on a copy, so Bytes() can be called again after more chunks are appended.
    std::vector<std::uint8_t> out = bytes;
    if (!riffSizeSet) {
        // Counts everything after "RIFF" and the size field; the bare 12-byte prefix gives 4.
        const auto size = std::uint32_t(out.size() - 8);
        for (int i = 0; i < 4; ++i)
            out[4 + std::size_t(i)] = std::uint8_t(size >> (8 * i));
    }
    return out;
}

std::vector<std::uint8_t> WavFile(const WavHeader& header, std::span<const std::uint8_t> samples)
{
    return WavImage().Format(header).Data(samples).Bytes();
}

std::vector<std::uint8_t> ToneWav(const WavHeader& header, double frequency, double amplitude, double seconds)
{
    // Extensible headers are judged by their sub-format, all others by the tag itself.
    const bool isFloat = (header.tag == kTagExtensible ? header.subTag : header.tag) == kTagFloat;
    // Truncates toward zero: 0.5 s at 8000 Hz gives 4000 frames.
    const auto frames = std::size_t(seconds * header.rate);
    std::vector<std::uint8_t> samples;
    for (std::size_t f = 0; f < frames; ++f) {
        const double level = amplitude * std::sin(2 * std::numbers::pi * frequency * double(f) / header.rate);
        for (int c = 0; c < header.channels; ++c) {
            // 32-bit float stores the float's IEEE bits, and any other float width stores a
            // double. 8-bit is unsigned around 128, so 1.0 gives 255 and -1.0 gives 1. Other PCM
            // scales to 2^(bits-1) - 1, so 16-bit 1.0 gives 32767 and writes bits / 8 bytes.
            if (isFloat && header.bits == 32)
                PutLe(samples, std::bit_cast<std::uint32_t>(float(level)), 4);
            else if (isFloat)
                PutLe(samples, std::bit_cast<std::uint64_t>(level), 8);
            else if (header.bits == 8)
                samples.push_back(std::uint8_t(std::lround(level * 127.0) + 128));
            else // signed, full scale of the container
                PutLe(samples, std::uint64_t(std::llround(level * (std::exp2(header.bits - 1) - 1))), header.bits / 8);
        }
    }
    return WavFile(header, samples);
}

std::vector<std::uint8_t> ToneWav24(std::uint32_t rate, int channels, double frequency, double amplitude,
                                    double seconds)
{
    // The other fields keep WavHeader's defaults, so the tag is plain PCM.
    WavHeader header;
    header.channels = std::uint16_t(channels);
    header.rate = rate;
    header.bits = 24;
    return ToneWav(header, frequency, amplitude, seconds);
}

bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes)
{
    // trunc replaces any existing file of that name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open or write leaves the stream failed, so flush() converts to false.
    return bool(out.flush());
}

} // namespace kelvo::test
