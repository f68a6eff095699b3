#include "wav_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::media {
namespace {

constexpr std::size_t kRiffHeaderBytes = 12; // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeaderBytes = 8; // id, size
constexpr std::size_t kFmtBytes = 16;        // tag, channels, rate, byte rate, block align, bits
constexpr std::size_t kFmtExtensibleBytes = 40;

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Offsets inside the "fmt " chunk.
constexpr std::size_t kFmtTag = 0;
constexpr std::size_t kFmtChannels = 2;
constexpr std::size_t kFmtRate = 4;
constexpr std::size_t kFmtBits = 14;
constexpr std::size_t kFmtSubFormat = 24; // extensible: GUID whose first two bytes are the tag

// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE is the format tag followed by these bytes
// (KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT differ only in the tag).
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

bool IdIs(const std::uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

WavError ParseFormat(std::span<const std::uint8_t> fmt, WavFormat& format)
{
    if (fmt.size() < kFmtBytes)
        return WavError::BadFormat;
    std::uint16_t tag = Le16(&fmt[kFmtTag]);
    if (tag == kTagExtensible) {
        if (fmt.size() < kFmtExtensibleBytes)
            return WavError::BadFormat;
        if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), &fmt[kFmtSubFormat + 2]))
            return WavError::UnsupportedEncoding;
        tag = Le16(&fmt[kFmtSubFormat]);
    }
    if (tag != kTagPcm && tag != kTagFloat)
        return WavError::UnsupportedEncoding;

    format.encoding = tag == kTagPcm ? WavEncoding::Pcm : WavEncoding::Float;
    format.channels = Le16(&fmt[kFmtChannels]);
    format.sampleRate = Le32(&fmt[kFmtRate]);
    format.bitsPerSample = Le16(&fmt[kFmtBits]);
    // PCM of fewer bits than its container (12 in 16, 20 in 24) is stored left-justified, so
    // reading the whole container gives the right level. Block align and byte rate only repeat
    // what channels and bits say, and writers get them wrong; they are not used.
    if (format.encoding == WavEncoding::Pcm) {
        if (format.bitsPerSample < 1 || format.bitsPerSample > 32)
            return WavError::UnsupportedBits;
        format.bytesPerSample = (format.bitsPerSample + 7) / 8;
    } else {
        if (format.bitsPerSample != 32 && format.bitsPerSample != 64)
            return WavError::UnsupportedBits;
        format.bytesPerSample = format.bitsPerSample / 8;
    }
    if (format.channels == 0)
        return WavError::BadChannels;
    if (format.sampleRate < kMinWavSampleRate || format.sampleRate > kMaxWavSampleRate)
        return WavError::BadSampleRate;
    return WavError::None;
}

float Clamp(double value)
{
    if (std::isnan(value))
        return 0.0f;
    return float(std::clamp(value, -1.0, 1.0));
}

float DecodeSample(const std::uint8_t* p, const WavFormat& format)
{
    if (format.encoding == WavEncoding::Float) {
        if (format.bytesPerSample == 4)
            return Clamp(std::bit_cast<float>(Le32(p)));
        const std::uint64_t bits = Le32(p) | (std::uint64_t(Le32(p + 4)) << 32);
        return Clamp(std::bit_cast<double>(bits));
    }
    switch (format.bytesPerSample) {
    case 1: // the only unsigned depth
        return float(int(p[0]) - 128) / 128.0f;
    case 2:
        return float(std::int16_t(Le16(p))) / 32768.0f;
    case 3: {
        const std::int32_t value = std::int32_t((std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) |
                                                (std::uint32_t(p[2]) << 24)) >> 8;
        return float(value) / 8388608.0f;
    }
    default:
        return float(double(std::int32_t(Le32(p))) / 2147483648.0);
    }
}

} // namespace

WavResult ParseWav(std::span<const std::uint8_t> bytes)
{
    WavResult result;
    if (bytes.size() < kRiffHeaderBytes || !IdIs(&bytes[0], "RIFF") || !IdIs(&bytes[8], "WAVE")) {
        result.error = WavError::NotWave;
        return result;
    }

    // The RIFF size is not trusted: the chunks are walked up to the end of what was read. A chunk
    // that claims more than is there ends the walk.
    WavFormat format;
    bool haveFormat = false;
    std::span<const std::uint8_t> data;
    bool haveData = false;
    std::size_t pos = kRiffHeaderBytes;
    while (bytes.size() - pos >= kChunkHeaderBytes && !(haveFormat && haveData)) {
        const std::uint8_t* header = &bytes[pos];
        const std::size_t body = pos + kChunkHeaderBytes;
        const std::uint64_t declared = Le32(header + 4);
        const std::size_t present = std::size_t(std::min<std::uint64_t>(declared, bytes.size() - body));
        if (IdIs(header, "fmt ") && !haveFormat) {
            const WavError error = ParseFormat(bytes.subspan(body, present), format);
            if (error != WavError::None) {
                result.error = error;
                return result;
            }
            haveFormat = true;
        } else if (IdIs(header, "data") && !haveData) {
            data = bytes.subspan(body, present);
            haveData = true;
        }
        const std::uint64_t next = body + declared + (declared & 1); // chunks are padded to even size
        if (next > bytes.size())
            break;
        pos = std::size_t(next);
    }
    if (!haveFormat) {
        result.error = WavError::NoFormat;
        return result;
    }
    if (!haveData) {
        result.error = WavError::NoData;
        return result;
    }

    const std::size_t frameBytes = std::size_t(format.channels) * std::size_t(format.bytesPerSample);
    const std::size_t frames =
        std::min(data.size() / frameBytes, kMaxWavSamples / std::size_t(format.channels));
    if (frames == 0) {
        result.error = WavError::NoSamples;
        return result;
    }
    result.sound.format = format;
    result.sound.samples.resize(frames * std::size_t(format.channels));
    const std::uint8_t* in = data.data();
    for (float& sample : result.sound.samples) {
        sample = DecodeSample(in, format);
        in += format.bytesPerSample;
    }
    return result;
}

WavResult ReadWavFile(const std::string& path)
{
    WavResult unreadable;
    unreadable.error = WavError::Unreadable;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return unreadable;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return unreadable;
    }
    std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(std::uint64_t(info.st_size), kMaxWavFileBytes));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // end of a file that shrank meanwhile, or an error: parse what came
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    return ParseWav(std::span(bytes.data(), got));
}

const char* WavErrorName(WavError error)
{
    switch (error) {
    case WavError::None: return "None";
    case WavError::Unreadable: return "Unreadable";
    case WavError::NotWave: return "NotWave";
    case WavError::NoFormat: return "NoFormat";
    case WavError::BadFormat: return "BadFormat";
    case WavError::UnsupportedEncoding: return "UnsupportedEncoding";
    case WavError::UnsupportedBits: return "UnsupportedBits";
    case WavError::BadChannels: return "BadChannels";
    case WavError::BadSampleRate: return "BadSampleRate";
    case WavError::NoData: return "NoData";
    case WavError::NoSamples: return "NoSamples";
    }
    return "?";
}

} // namespace kelvo::media
