// Real playback: a PulseAudio server of the test's own with a null sink, its monitor recorded
// with parecord while PlayAlarmSound plays; the recording must hold the tone that was played.
#include "alarm_actions.h"
#include "media_test_support.h"
#include "media_module.h"
#include "sound_player.h"
#include "sound_server.h"
#include "wav_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace kelvo::test {
namespace {

// The server outlives the application object: environments end in the reverse order of their
// registration, so a sound may still be playing when the application goes.
class SoundServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        server = new SoundServer;
        if (!server->Start()) {
            failure = server->Failure();
            return;
        }
        // Before anything in this process has touched the sound system: the media thread's
        // client connects to our server and to nothing else.
        qputenv("PULSE_SERVER", server->Address().toLocal8Bit());
        qputenv("PULSE_COOKIE", QDir::tempPath().toLocal8Bit() + "/kelvo-no-cookie");
    }

    void TearDown() override
    {
        delete server;
        server = nullptr;
    }

    static inline SoundServer* server = nullptr;
    static inline QString failure;
};

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new SoundServerEnvironment);
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

// A tone of amplitude a has an RMS of a / sqrt(2); silence has 0. A window counts as sound above
// a tenth of the level expected.
constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.5;
const double kToneLevel = kAmplitude / std::sqrt(2.0);

class SoundPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SoundServerEnvironment::failure.isEmpty())
            GTEST_SKIP() << "no sound server: " << SoundServerEnvironment::failure.toStdString();
        ASSERT_TRUE(directory.IsValid());
    }

    // Writes a WAV file, records while `play` plays it, waits until the player has let go of every
    // sound, and returns the recording.
    std::unique_ptr<MonitorRecording> Record(const std::function<void()>& play)
    {
        auto recording = std::make_unique<MonitorRecording>(*server, directory.FilePath(QStringLiteral("monitor.raw")));
        if (!recording->Start()) {
            ADD_FAILURE() << recording->Failure().toStdString();
            return recording;
        }
        play();
        EXPECT_TRUE(WaitUntil([] { return media_module::SoundsPlaying() > 0; })) << "the sound never started";
        EXPECT_TRUE(WaitUntil([] { return media_module::SoundsPlaying() == 0; })) << "the sound never ended";
        // What the server still holds reaches the monitor after the sink has let go.
        WaitUntil([&] {
            const auto levels = recording->WindowLevels();
            return levels.size() >= 10 && std::all_of(levels.end() - 10, levels.end(), [](double l) { return l < 0.001; });
        });
        recording->Stop();
        return recording;
    }

    QString WriteWav(const QString& name, const std::vector<std::uint8_t>& bytes)
    {
        const QString path = directory.FilePath(name);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(WriteFile(QFile::encodeName(path).toStdString(), bytes));
        return path;
    }

    static std::string Utf8(const QString& path) { return path.toStdString(); }

    SoundServer* const server = SoundServerEnvironment::server;
    BlankDirectory directory;
};

struct Heard {
    double peakLevel = 0;
    int loudWindows = 0;
    double crossingsPerSecond = 0;
};

Heard Measure(const MonitorRecording& recording)
{
    Heard heard;
    for (const double level : recording.WindowLevels()) {
        heard.peakLevel = std::max(heard.peakLevel, level);
        heard.loudWindows += level > kToneLevel / 10;
    }
    heard.crossingsPerSecond = recording.CrossingsPerSecond(kToneLevel / 10);
    return heard;
}

std::ostream& operator<<(std::ostream& out, const Heard& heard)
{
    return out << "peak RMS " << heard.peakLevel << " of full scale, " << heard.loudWindows
               << " loud 10 ms windows, " << heard.crossingsPerSecond << " zero crossings/s";
}

// The tone's level within 15 %, and its pitch (two crossings per period) within 5 %: a sample
// format read wrongly gives noise or the wrong level, not a clean 440 Hz.
void ExpectTheTone(const Heard& heard, double seconds)
{
    EXPECT_NEAR(heard.peakLevel, kToneLevel, 0.15 * kToneLevel);
    EXPECT_NEAR(heard.crossingsPerSecond, 2 * kFrequency, 0.05 * 2 * kFrequency);
    // Nearly all of the tone is heard: its start is not lost and its end not cut off (stopping
    // the sink as soon as it has taken the last bytes loses the 145 ms the output still holds).
    EXPECT_GE(heard.loudWindows, int(seconds * 100 * 0.9));
}

TEST_F(SoundPlayback, PlaysA24BitToneFromADirectoryWithBlanks)
{
    const double seconds = 1.0;
    const QString path = WriteWav(QStringLiteral("alarm sounds/trip alarm (24 bit).wav"),
                                  ToneWav24(44100, 2, kFrequency, kAmplitude, seconds));
    const auto recording = Record([&] { PlayAlarmSound(Utf8(path)); });
    const Heard heard = Measure(*recording);
    std::cout << "24-bit stereo 44100 Hz, 1 s at amplitude 0.5: " << heard << "\n";
    ExpectTheTone(heard, seconds);
}

// The default settings name the project's own sounds by bare name; they are found beside the
// program (this test program lies beside them) from whatever directory it was started in, and
// each is heard.
TEST_F(SoundPlayback, PlaysEachDefaultSoundByItsBareNameFromAnotherDirectory)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(directory.Path()));
    for (const char* name : {"trip.wav", "alarm.wav", "fan.wav", "error.wav"}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(QFileInfo::exists(QString::fromLatin1(name)));
        const auto recording = Record([&] { PlayAlarmSound(name); });
        const Heard heard = Measure(*recording);
        std::cout << name << ": " << heard << "\n";
        EXPECT_GT(heard.peakLevel, 0.1);
        EXPECT_GE(heard.loudWindows, 30); // of 10 ms: most of a sound between 0.8 and 1.3 s
    }
    QDir::setCurrent(before);
}

TEST_F(SoundPlayback, PlaysEveryDepthLayoutAndRate)
{
    const double seconds = 0.5;
    const struct {
        const char* name;
        std::uint16_t tag;
        std::uint16_t subTag;
        std::uint16_t bits;
        std::uint16_t channels;
        std::uint32_t rate;
    } files[] = {
        {"8-bit mono 8000 Hz", kTagPcm, kTagPcm, 8, 1, 8000},
        {"16-bit stereo 22050 Hz", kTagPcm, kTagPcm, 16, 2, 22050},
        {"24-bit mono 48000 Hz extensible", kTagExtensible, kTagPcm, 24, 1, 48000},
        {"32-bit stereo 44100 Hz", kTagPcm, kTagPcm, 32, 2, 44100},
        {"float 32 stereo 48000 Hz extensible", kTagExtensible, kTagFloat, 32, 2, 48000},
        {"float 64 mono 96000 Hz", kTagFloat, kTagFloat, 64, 1, 96000},
        // Beyond what the output takes (384 kHz, 32 channels): resampled, or mixed down.
        {"16-bit mono 768000 Hz", kTagPcm, kTagPcm, 16, 1, 768000},
        {"16-bit 40 channels 8000 Hz", kTagPcm, kTagPcm, 16, 40, 8000},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        WavHeader header;
        header.tag = file.tag;
        header.subTag = file.subTag;
        header.bits = file.bits;
        header.channels = file.channels;
        header.rate = file.rate;
        const QString path = WriteWav(QString::fromLatin1(file.name) + QStringLiteral(".wav"),
                                      ToneWav(header, kFrequency, kAmplitude, seconds));
        const auto recording = Record([&] { PlayAlarmSound(Utf8(path)); });
        const Heard heard = Measure(*recording);
        std::cout << file.name << ": " << heard << "\n";
        ExpectTheTone(heard, seconds);
    }
}

// The poll worker asks for the sound on every cycle: asking again while it plays must not pile
// up copies (which would sound louder), while another file plays alongside.
TEST_F(SoundPlayback, ARepeatedRequestDoesNotStackWhileAnotherFilePlaysAlongside)
{
    const double seconds = 1.0;
    const double amplitude = 0.1;
    const QString trip = WriteWav(QStringLiteral("trip.wav"), ToneWav24(44100, 2, kFrequency, amplitude, seconds));
    const QString alarm = WriteWav(QStringLiteral("alarm.wav"), ToneWav24(44100, 2, 1000, amplitude, seconds));
    int playingTogether = 0;
    const auto recording = Record([&] {
        PlayAlarmSound(Utf8(trip));
        // The first request has been taken up before the next come, so they reach the player
        // rather than waiting in the queue beside the first.
        ASSERT_TRUE(WaitForMediaQueue(directory));
        for (int cycle = 0; cycle < 4; ++cycle)
            PlayAlarmSound(Utf8(trip));
        PlayAlarmSound(Utf8(alarm));
        ASSERT_TRUE(WaitForMediaQueue(directory));
        playingTogether = media_module::SoundsPlaying();
    });
    EXPECT_EQ(playingTogether, 2);
    const Heard heard = Measure(*recording);
    std::cout << "five requests of one tone and one of another, amplitude 0.1 each: " << heard << "\n";
    // Two tones of RMS 0.0707 together give 0.1; five copies of the first would give far more.
    const double one = amplitude / std::sqrt(2.0);
    EXPECT_GT(heard.peakLevel, 1.2 * one);
    EXPECT_LT(heard.peakLevel, 1.15 * std::sqrt(2.0) * one);
}

TEST_F(SoundPlayback, PlaysAgainOnceTheSoundHasEnded)
{
    const double seconds = 0.5;
    const QString path = WriteWav(QStringLiteral("fan.wav"), ToneWav24(48000, 1, kFrequency, kAmplitude, seconds));
    const auto first = Record([&] { PlayAlarmSound(Utf8(path)); });
    const auto second = Record([&] { PlayAlarmSound(Utf8(path)); });
    ExpectTheTone(Measure(*first), seconds);
    ExpectTheTone(Measure(*second), seconds);
}

TEST_F(SoundPlayback, NoMoreThanTheLimitOfSoundsPlayAtOnce)
{
    std::vector<QString> paths;
    for (int i = 0; i < media::kMaxSoundsPlaying + 3; ++i)
        paths.push_back(WriteWav(QStringLiteral("tone %1.wav").arg(i),
                                 ToneWav24(8000, 1, 200 + 50 * i, 0.02, 3.0)));
    int playing = 0;
    const auto recording = Record([&] {
        for (const QString& path : paths)
            PlayAlarmSound(Utf8(path));
        ASSERT_TRUE(WaitForMediaQueue(directory));
        playing = media_module::SoundsPlaying();
    });
    EXPECT_EQ(playing, media::kMaxSoundsPlaying);
}

// A Russian user's sound lives in a Cyrillic folder; the path is UTF-8 from end to end.
TEST_F(SoundPlayback, PlaysAFileWithACyrillicName)
{
    const double seconds = 0.5;
    const QString path = WriteWav(QStringLiteral("Звуки/Тревога датчика 1.wav"),
                                  ToneWav24(44100, 1, kFrequency, kAmplitude, seconds));
    const auto recording = Record([&] { PlayAlarmSound(Utf8(path)); });
    ExpectTheTone(Measure(*recording), seconds);
}

TEST_F(SoundPlayback, NothingIsPlayedForAnEmptyPathOrAFileThatIsNoSound)
{
    const QString text = directory.FilePath(QStringLiteral("notes.wav"));
    ASSERT_TRUE(WriteText(text, "not a sound", false));
    auto recording = std::make_unique<MonitorRecording>(*server, directory.FilePath(QStringLiteral("monitor.raw")));
    ASSERT_TRUE(recording->Start()) << recording->Failure().toStdString();
    PlayAlarmSound("");
    PlayAlarmSound(Utf8(text));
    PlayAlarmSound(Utf8(directory.FilePath(QStringLiteral("missing.wav"))));
    ASSERT_TRUE(WaitForMediaQueue(directory));
    EXPECT_EQ(media_module::SoundsPlaying(), 0);
    // Half a second of the monitor after the requests were dealt with, all of it silence.
    const std::size_t before = recording->WindowLevels().size();
    EXPECT_TRUE(WaitUntil([&] { return recording->WindowLevels().size() >= before + 50; }));
    recording->Stop();
    EXPECT_EQ(Measure(*recording).loudWindows, 0);
}

// The application object goes while the sound still plays: the media thread is joined and the
// sink released on it when the test program ends, which a sanitizer build then checks. Last in
// this file, so that a run of the whole program has no sound left over in the other tests.
TEST_F(SoundPlayback, TheApplicationMayEndWhileASoundPlays)
{
    const QString path = WriteWav(QStringLiteral("long.wav"), ToneWav24(8000, 1, kFrequency, 0.01, 30.0));
    PlayAlarmSound(Utf8(path));
    EXPECT_TRUE(WaitUntil([] { return media_module::SoundsPlaying() == 1; }));
}

} // namespace
} // namespace kelvo::test
