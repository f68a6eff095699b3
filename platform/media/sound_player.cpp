#include "sound_player.h"

#include "media_thread.h"
#include "pcm_conversion.h"
#include "program_directory.h"
#include "sound_file.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QTimer>

#include <atomic>
#include <map>
#include <optional>
#include <utility>

namespace kelvo::media {
namespace {

std::atomic<int> gPlaying{0};

// A sink that has not reported the end of its sound this long after the sound's own length is
// stopped all the same, so a stalled output cannot keep a file from ever playing again.
constexpr int kEndGraceMs = 10000;
// Added to the output's buffer time before a sink that has taken all its bytes is stopped.
constexpr int kDrainMarginMs = 50;

struct PreparedSound {
    QAudioFormat format;
    QByteArray bytes;
};

std::optional<SampleEncoding> EncodingOf(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8: return SampleEncoding::UInt8;
    case QAudioFormat::Int16: return SampleEncoding::Int16;
    case QAudioFormat::Int32: return SampleEncoding::Int32;
    case QAudioFormat::Float: return SampleEncoding::Float;
    default: return std::nullopt;
    }
}

// The file's own rate and channels as float, or as 16-bit if the output wants integers; only
// an output that takes neither gets the samples mixed and resampled to its preferred layout.
std::optional<PreparedSound> Prepare(DecodedSound sound, const QAudioDevice& device)
{
    const int channels = sound.channels;
    const auto rate = sound.sampleRate;
    std::vector<float> samples = std::move(sound.samples);
    QAudioFormat format;
    format.setSampleRate(int(rate));
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) {
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) {
            format = device.preferredFormat();
            if (!format.isValid())
                return std::nullopt;
            if (format.channelCount() != channels)
                samples = MixChannels(samples, channels, format.channelCount());
            if (format.sampleRate() != int(rate))
                samples = Resample(samples, format.channelCount(), rate, std::uint32_t(format.sampleRate()));
        }
    }
    const auto encoding = EncodingOf(format.sampleFormat());
    if (!encoding || samples.empty())
        return std::nullopt;
    PreparedSound prepared{format, QByteArray(qsizetype(samples.size() * BytesPerSample(*encoding)), Qt::Uninitialized)};
    EncodeSamples(samples, *encoding,
                  std::span(reinterpret_cast<std::uint8_t*>(prepared.bytes.data()), std::size_t(prepared.bytes.size())));
    return prepared;
}

// The sinks playing on the media thread, one per file path.
class SoundBank : public QObject {
public:
    using QObject::QObject;
    ~SoundBank() override;

    void Play(const std::string& path);

private:
    void Finish(const std::string& path, QAudioSink* sink);

    std::map<std::string, QAudioSink*> playing;
};

thread_local SoundBank* tBank = nullptr;

SoundBank::~SoundBank()
{
    gPlaying -= int(playing.size());
    tBank = nullptr;
}

void SoundBank::Play(const std::string& path)
{
    if (playing.contains(path) || int(playing.size()) >= kMaxSoundsPlaying)
        return;
    SoundResult decoded = ReadSoundFile(ResolveSoundPath(path, platform::ProgramDirectory().value_or(std::string())));
    if (!decoded.Ok())
        return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    std::optional<PreparedSound> prepared = Prepare(std::move(decoded.sound), device);
    if (!prepared)
        return;

    auto* sink = new QAudioSink(device, prepared->format, this);
    auto* buffer = new QBuffer(sink);
    const qint64 durationMs = prepared->format.durationForBytes(qint32(prepared->bytes.size())) / 1000;
    buffer->setData(std::move(prepared->bytes));
    buffer->open(QIODevice::ReadOnly);
    playing.emplace(path, sink);
    ++gPlaying;
    // Idle: the sink has taken the whole buffer, and the output still holds up to one buffer of
    // it; stopping now would drop that end of the sound. Stopped: it failed (no server, format
    // refused).
    connect(sink, &QAudioSink::stateChanged, this, [this, path, sink](QAudio::State state) {
        if (state == QAudio::IdleState) {
            const qint64 heldMs = sink->format().durationForBytes(qint32(sink->bufferSize())) / 1000;
            QTimer::singleShot(heldMs + kDrainMarginMs, sink, [this, path, sink] { Finish(path, sink); });
        } else if (state == QAudio::StoppedState) {
            Finish(path, sink);
        }
    });
    QTimer::singleShot(durationMs + kEndGraceMs, sink, [this, path, sink] { Finish(path, sink); });
    sink->start(buffer);
    // A sink that cannot open its stream stops inside start() without a signal.
    if (sink->state() == QAudio::StoppedState)
        Finish(path, sink);
}

void SoundBank::Finish(const std::string& path, QAudioSink* sink)
{
    const auto it = playing.find(path);
    if (it == playing.end() || it->second != sink)
        return;
    playing.erase(it);
    --gPlaying;
    sink->disconnect(this);
    sink->stop();
    sink->deleteLater();
}

SoundBank& Bank()
{
    if (!tBank)
        tBank = new SoundBank(MediaThreadRoot());
    return *tBank;
}

} // namespace

void PlaySoundFile(std::string path)
{
    if (path.empty())
        return;
    std::string key = "sound:" + path;
    PostMediaJob([path = std::move(path)] { Bank().Play(path); }, std::move(key));
}

int SoundsPlaying() { return gPlaying.load(); }

} // namespace kelvo::media
