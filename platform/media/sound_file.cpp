#include "sound_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::media {
namespace {

// libsndfile's virtual I/O over a byte image: the only place its reads can land.
struct Image {
    std::span<const std::uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t ImageLength(void* user) { return sf_count_t(static_cast<Image*>(user)->bytes.size()); }

sf_count_t ImageSeek(sf_count_t offset, int whence, void* user)
{
    auto* image = static_cast<Image*>(user);
    const auto size = sf_count_t(image->bytes.size());
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = image->position; break;
    case SEEK_END: base = size; break;
    default: return -1;
    }
    // Headers carry 32-bit offsets that libsndfile adds up; anything outside the image is refused
    // here rather than wrapped.
    if ((offset > 0 && base > LLONG_MAX - offset) || base + offset < 0)
        return -1;
    image->position = base + offset;
    return image->position;
}

sf_count_t ImageRead(void* out, sf_count_t count, void* user)
{
    auto* image = static_cast<Image*>(user);
    const auto size = sf_count_t(image->bytes.size());
    if (count <= 0 || image->position >= size)
        return 0;
    const sf_count_t n = std::min(count, size - image->position);
    std::memcpy(out, image->bytes.data() + image->position, std::size_t(n));
    image->position += n;
    return n;
}

sf_count_t ImageWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t ImageTell(void* user) { return static_cast<Image*>(user)->position; }

SoundResult Failure(SoundError error)
{
    SoundResult result;
    result.error = error;
    return result;
}

// The decoded frames, at most kMaxSoundSamples samples. The frame count in the header is not
// trusted (a stream whose length was never written claims everything): frames are read in blocks
// until libsndfile has no more.
SoundResult Decode(SNDFILE* file, const SF_INFO& info)
{
    if (info.channels <= 0 || info.channels > kMaxSoundChannels)
        return Failure(SoundError::BadChannels);
    if (info.samplerate < int(kMinSoundRate) || info.samplerate > int(kMaxSoundRate))
        return Failure(SoundError::BadSampleRate);

    // Integer encodings come as exact levels (-32768 .. 32767 as -1 .. 32767/32768); a float
    // file's samples come as stored and are tamed below.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    const auto channels = std::size_t(info.channels);
    const std::size_t maxFrames = kMaxSoundSamples / channels;
    constexpr std::size_t kBlockFrames = 4096;
    SoundResult result;
    std::vector<float>& samples = result.sound.samples;
    std::size_t frames = 0;
    while (frames < maxFrames) {
        const std::size_t want = std::min(kBlockFrames, maxFrames - frames);
        samples.resize((frames + want) * channels);
        const sf_count_t got = sf_readf_float(file, samples.data() + frames * channels, sf_count_t(want));
        if (got <= 0)
            break;
        frames += std::size_t(got);
        if (std::size_t(got) < want)
            break;
    }
    samples.resize(frames * channels);
    samples.shrink_to_fit();
    if (samples.empty())
        return Failure(SoundError::NoSamples);
    for (float& sample : samples)
        sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
    result.sound.channels = info.channels;
    result.sound.sampleRate = std::uint32_t(info.samplerate);
    result.sound.format = info.format;
    return result;
}

} // namespace

SoundResult DecodeSound(std::span<const std::uint8_t> bytes)
{
    Image image{bytes};
    SF_VIRTUAL_IO io{ImageLength, ImageSeek, ImageRead, ImageWrite, ImageTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &image);
    if (!file)
        return Failure(SoundError::NotSound);
    SoundResult result = Decode(file, info);
    sf_close(file);
    return result;
}

SoundResult ReadSoundFile(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Failure(SoundError::Unreadable);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Failure(SoundError::Unreadable);
    }
    // The file is read whole into memory (up to the cap) and decoded from there, so a file that
    // another program is writing or truncating meanwhile cannot make the decoder read past what
    // was read.
    std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(std::uint64_t(status.st_size), kMaxSoundFileBytes));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // end of a file that shrank meanwhile, or an error: decode what came
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    return DecodeSound(std::span(bytes.data(), got));
}

const char* SoundErrorName(SoundError error)
{
    switch (error) {
    case SoundError::None: return "None";
    case SoundError::Unreadable: return "Unreadable";
    case SoundError::NotSound: return "NotSound";
    case SoundError::BadChannels: return "BadChannels";
    case SoundError::BadSampleRate: return "BadSampleRate";
    case SoundError::NoSamples: return "NoSamples";
    }
    return "?";
}

std::string ResolveSoundPath(const std::string& path, const std::string& programDirectory)
{
    if (path.empty() || path.front() == '/' || programDirectory.empty())
        return path;
    return programDirectory + "/" + path;
}

} // namespace kelvo::media
