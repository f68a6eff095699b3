// The program's own alarm sounds as the default settings name them: found beside the program
// whatever the current directory of the start (a terminal anywhere, the desktop menu's home
// directory, a script's), and short, distinct tones that libsndfile reads as made.
#include "program_directory.h"
#include "settings_record.h"
#include "sound_file.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace kelvo::test {
namespace {

using media::ResolveSoundPath;

TEST(SoundLookup, ARelativePathCountsFromTheProgramsDirectory)
{
    const struct {
        const char* path;
        const char* program;
        const char* expected;
    } cases[] = {
        {"trip.wav", "/usr/lib/kelvo", "/usr/lib/kelvo/trip.wav"},
        {"sounds/my alarm.wav", "/opt/Kelvo копия", "/opt/Kelvo копия/sounds/my alarm.wav"},
        {"../shared/fan.wav", "/home/u/kelvo/build/bin", "/home/u/kelvo/build/bin/../shared/fan.wav"},
        {"/home/u/Звуки/тревога.wav", "/usr/lib/kelvo", "/home/u/Звуки/тревога.wav"},
        {"", "/usr/lib/kelvo", ""},
        {"trip.wav", "", "trip.wav"}, // no program directory known: as it stands
        {"trip.wav", "/", "//trip.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ResolveSoundPath(c.path, c.program), c.expected);
    }
}

struct Heard {
    double seconds = 0;
    float peak = 0;
    double crossingsPerSecond = 0; // a rough pitch: about twice the frequency of a tone
};

Heard Listen(const media::DecodedSound& sound)
{
    Heard heard;
    heard.seconds = double(sound.FrameCount()) / sound.sampleRate;
    // Counted over the time something sounds, so that pauses between beeps do not lower it.
    int crossings = 0;
    std::size_t sounding = 0;
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        heard.peak = std::max(heard.peak, std::abs(sound.samples[i]));
        sounding += std::abs(sound.samples[i]) > 0.01f;
        if (i > 0 && (sound.samples[i - 1] < 0) != (sound.samples[i] < 0)) ++crossings;
    }
    heard.crossingsPerSecond = sounding ? crossings / (double(sounding) / sound.sampleRate) : 0;
    return heard;
}

// Each kind of start differs only in the current directory; this test program lies in the build
// directory beside the sounds, as Kelvo does (the installed tree is checked by install_test).
TEST(SoundLookup, EveryDefaultSoundIsFoundFromEveryKindOfStart)
{
    const std::filesystem::path before = std::filesystem::current_path();
    const char* home = std::getenv("HOME");
    const std::filesystem::path starts[] = {
        home ? home : "/root",                     // the desktop menu
        "/",                                       // a terminal anywhere
        std::filesystem::temp_directory_path(),    // a script
        platform::ProgramDirectory().value_or(""), // the build directory itself
    };
    const SettingsRecord defaults = DefaultSettingsRecord();
    for (const std::filesystem::path& start : starts) {
        SCOPED_TRACE(start.string());
        std::filesystem::current_path(start);
        for (const AlarmKind kind : {AlarmKind::Trip, AlarmKind::Alarm, AlarmKind::Ventilation, AlarmKind::Failure}) {
            const std::string name = GetStringUtf8(SoundPath(defaults, kind));
            SCOPED_TRACE(name);
            const media::SoundResult result =
                media::ReadSoundFile(ResolveSoundPath(name, platform::ProgramDirectory().value_or("")));
            ASSERT_TRUE(result.Ok()) << media::SoundErrorName(result.error);
            EXPECT_EQ(result.sound.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        }
    }
    std::filesystem::current_path(before);
}

// Short enough to end between two poll cycles' requests of a long alarm, loud enough to be heard,
// and told apart by ear: the trip highest and most urgent, the failure lowest, the ventilation
// the softest.
TEST(SoundLookup, TheFourSoundsAreShortAudibleAndDistinct)
{
    const std::string directory = platform::ProgramDirectory().value_or("");
    Heard heard[4];
    const char* names[] = {"trip.wav", "alarm.wav", "fan.wav", "error.wav"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const media::SoundResult result = media::ReadSoundFile(directory + "/" + names[i]);
        ASSERT_TRUE(result.Ok()) << media::SoundErrorName(result.error);
        EXPECT_EQ(result.sound.channels, 1);
        heard[i] = Listen(result.sound);
        EXPECT_GT(heard[i].seconds, 0.5);
        EXPECT_LT(heard[i].seconds, 1.5);
        EXPECT_GT(heard[i].peak, 0.25f);
        EXPECT_LT(heard[i].peak, 0.96f); // no clipping
    }
    const Heard& trip = heard[0];
    const Heard& alarm = heard[1];
    const Heard& fan = heard[2];
    const Heard& failure = heard[3];
    EXPECT_GT(trip.crossingsPerSecond, fan.crossingsPerSecond);
    EXPECT_GT(alarm.crossingsPerSecond, fan.crossingsPerSecond);
    EXPECT_GT(fan.crossingsPerSecond, failure.crossingsPerSecond);
    EXPECT_LT(fan.peak, trip.peak);
    EXPECT_LT(fan.peak, alarm.peak);
}

} // namespace
} // namespace kelvo::test
