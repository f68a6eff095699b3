// The media module seen from the program: the alarm actions reach the sound player and the file
// opener through libKelvoMedia.so beside the program, which is loaded at the first action; without
// a usable one the program goes on without sounds, as for a sound that cannot be played, and says
// once on its standard error why. Real copies of a small program (media_module_probe) in directories of their own, with
// the real module, with none, and with files under its name that are no module of this build.
#include "media_test_support.h"
#include "wav_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kelvo::test {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

const QString kModuleName = QStringLiteral("libKelvoMedia.so");

QString Built(const QString& name) { return QDir(QCoreApplication::applicationDirPath()).filePath(name); }

// The libraries that come with the module and must not come without it.
const char* const kMediaLibraries[] = {"libQt6Multimedia.so", "libsndfile.so", "libgio-2.0.so", "libpulse.so"};

// The probe copied into a directory of its own, with `module` (a built file) beside it under the
// module's name, or with nothing there when it is empty.
class ProbeCopy {
public:
    explicit ProbeCopy(const QString& module)
    {
        EXPECT_TRUE(directory.IsValid());
        EXPECT_TRUE(QFile::copy(Built(QStringLiteral("media_module_probe")), Path(QStringLiteral("probe"))));
        if (!module.isEmpty()) {
            EXPECT_TRUE(QFile::copy(Built(module), Path(kModuleName)));
        }
        const QString sound = Path(QStringLiteral("trip.wav"));
        EXPECT_TRUE(WriteFile(QFile::encodeName(sound).toStdString(), ToneWav24(8000, 1, 440, 0.0, 0.2)));
        program = Path(QStringLiteral("alarm program.sh"));
        EXPECT_TRUE(WriteText(program, "#!/bin/sh\n: > " + ShellQuoted(Marker()) + "\n", true));
        // No sound server: the request goes the whole way and is heard by no one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/kelvo-no-server"));
        process.setProcessEnvironment(environment);
        process.start(Path(QStringLiteral("probe")), {sound, program});
    }

    ~ProbeCopy()
    {
        process.kill();
        process.waitForFinished();
    }

    QString Path(const QString& name) const { return directory.FilePath(name); }
    QString Marker() const { return Path(QStringLiteral("program ran")); }

    // Everything the probe printed once it has said what it found.
    std::string Output()
    {
        WaitUntil([&] {
            output += process.readAllStandardOutput();
            const bool said = output.contains("media module ") && output.endsWith('\n');
            return said || process.state() == QProcess::NotRunning;
        });
        return output.toStdString();
    }

    // What the probe has written on its standard error so far.
    std::string Errors()
    {
        errors += process.readAllStandardError();
        return errors.toStdString();
    }

    // The files the running probe has mapped, as /proc names them.
    QString Mapped() const
    {
        return QString::fromUtf8(ReadText(QStringLiteral("/proc/%1/maps").arg(process.processId())));
    }

    bool Running() const { return process.state() == QProcess::Running; }

private:
    BlankDirectory directory;
    QString program;
    QProcess process;
    QByteArray output;
    QByteArray errors;
};

TEST(MediaModule, TheActionsGoThroughTheModuleBesideTheProgram)
{
    ProbeCopy probe(kModuleName);
    EXPECT_EQ(probe.Output(), "asked\nmedia module ok\n");
    EXPECT_TRUE(WaitUntil([&] { return Exists(probe.Marker()); })) << "the alarm program was not started";
    EXPECT_EQ(probe.Errors().find("alarm sounds are not played"), std::string::npos) << probe.Errors();
    const QString mapped = probe.Mapped();
    EXPECT_TRUE(mapped.contains(probe.Path(kModuleName))) << "not the module beside the program";
    EXPECT_TRUE(mapped.contains(QLatin1String("libQt6Multimedia.so")));
}

struct Unusable {
    const char* name;
    QString file; // built file put under the module's name, or none

    friend void PrintTo(const Unusable& sample, std::ostream* out) { *out << sample.name; }
};

class UnusableModule : public ::testing::TestWithParam<Unusable> {};

TEST_P(UnusableModule, NothingIsPlayedOrStartedAndTheProgramGoesOn)
{
    ProbeCopy probe(GetParam().file);
    EXPECT_EQ(probe.Output(), "asked\nmedia module missing\n");
    EXPECT_TRUE(probe.Running());
    // Said once (the probe asked three times), naming the file looked for.
    const std::string said = "Kelvo: " + QFile::encodeName(probe.Path(kModuleName)).toStdString() + ": ";
    EXPECT_TRUE(WaitUntil([&] { return probe.Errors().find(said) != std::string::npos; })) << probe.Errors();
    const std::string errors = probe.Errors();
    EXPECT_EQ(errors.find(said), errors.rfind(said)) << errors;
    EXPECT_NE(errors.find("; alarm sounds are not played and alarm applications are not started\n"), std::string::npos)
        << errors;
    const QString mapped = probe.Mapped();
    for (const char* library : kMediaLibraries)
        EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library << " was loaded";
    EXPECT_FALSE(Exists(probe.Marker()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableModule,
    ::testing::Values(Unusable{"Missing", QString()},
                      Unusable{"AnotherLibrary", QStringLiteral("libKelvoLink.so")},
                      Unusable{"AnotherVersion", QStringLiteral("libKelvoMediaOfAnotherVersion.so")}),
    [](const ::testing::TestParamInfo<Unusable>& sample) { return std::string(sample.param.name); });

} // namespace
} // namespace kelvo::test
