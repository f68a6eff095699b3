// Both actions called from a std::thread that has no event loop, as the poll worker calls them,
// while the main thread runs its event loop and presses the "test buttons" at the same time.
// Runs under ThreadSanitizer.
#include "alarm_actions.h"
#include "media_test_support.h"
#include "media_module.h"
#include "wav_files.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The sound server's client library synchronises its own threads (and Qt's calls into it) with
// primitives of its own inside a library built without ThreadSanitizer, so the sanitizer cannot
// see their order and reports races between libpulse's threads on libpulse's own memory. Such a
// report always has a libpulse frame; none of this project's code calls libpulse directly, so
// this hides nothing of ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libpulse\n"; }

namespace kelvo::test {
namespace {

// No sound server for this test: a silent file played into nowhere exercises the whole path of
// a request (queue, read, decode, open the output, give up) without a sound on anyone's speakers.
struct NoSoundServer : ::testing::Environment {
    void SetUp() override { qputenv("PULSE_SERVER", "unix:/nonexistent/kelvo-no-server"); }
};
const auto* const kNoServer = ::testing::AddGlobalTestEnvironment(new NoSoundServer);
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

std::string Utf8(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The main thread starts no child process of its own here: once a thread has started one with
// QProcess (Qt's forkfd), ThreadSanitizer was seen to lose that thread's later locks and to
// report races on the media queue that its mutex guards.
TEST(AlarmActionsThreads, WorkerAndWindowThreadsCallBothActionsAtOnce)
{
    BlankDirectory directory;
    ASSERT_TRUE(directory.IsValid());
    const QString sound = directory.FilePath(QStringLiteral("trip alarm.wav"));
    ASSERT_TRUE(WriteFile(Utf8(sound), ToneWav24(8000, 1, 440, 0.0, 0.2)));
    const auto script = [&](const QString& name) {
        const QString path = directory.FilePath(name + QStringLiteral(".sh"));
        EXPECT_TRUE(WriteText(path, "#!/bin/sh\n: > " + ShellQuoted(directory.FilePath(name + QStringLiteral(".done"))) + "\n", true));
        return path;
    };
    const QString workerProgram = script(QStringLiteral("worker program"));
    const QString buttonProgram = script(QStringLiteral("button program"));

    constexpr int kCycles = 50;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            PlayAlarmSound(Utf8(sound));
            PlayAlarmSound("");
            StartAlarmApplication("");
        }
        StartAlarmApplication(Utf8(workerProgram));
        workerDone = true;
    });
    for (int press = 0; press < kCycles; ++press)
        PlayAlarmSound(Utf8(sound));
    StartAlarmApplication(Utf8(buttonProgram));

    // The main thread's event loop runs while it waits; the worker needed none.
    EXPECT_TRUE(WaitUntil([&] {
        return workerDone && Exists(directory.FilePath(QStringLiteral("worker program.done"))) &&
               Exists(directory.FilePath(QStringLiteral("button program.done")));
    }));
    worker.join();
    EXPECT_TRUE(WaitUntil([] { return media_module::SoundsPlaying() == 0; }));
}

} // namespace
} // namespace kelvo::test
