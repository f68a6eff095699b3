/*
 * Runs a private PulseAudio server with only a null sink inside a temporary directory, and records
 * that sink's monitor with parecord into a raw file of 16-bit samples. The tests read the
 * recording back, while it grows or after it stops, as RMS levels of fixed windows and as a rate
 * of zero crossings. MonitorRecording keeps a reference to its SoundServer, so the server must
 * outlive every recording. Start must have succeeded before a recording uses Address. Both helpers
 * are stopped the same way: first asked to end, then killed.
 */
#include "sound_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <csignal>
#include <cstring>
#include <utility>

#include <sys/prctl.h>

namespace kelvo::test {
namespace {

// Limits on waiting for the helper programs, not targets: a healthy server answers at once.
constexpr int kStartLimitMs = 20000;
constexpr int kCommandLimitMs = 10000;

// The socket lies under run/, the same subdirectory that Start gives the server as
// XDG_RUNTIME_DIR; Address prefixes it with "unix:".
QString Socket(const QTemporaryDir& directory) { return directory.filePath(QStringLiteral("run/native")); }

// The helpers end with the test program even when it is killed or dies: the server would
// otherwise stay forever (it never exits when idle) and a recorder would record on.
void EndWithParent(QProcess& process)
{
    // The modifier runs in the child before the helper program is loaded, so the death signal is
    // set on the helper itself.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// A process that never started or has already ended returns at once; otherwise the process gets 10
// s to end after terminate before it is killed.
void StopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kCommandLimitMs)) {
        process.kill();
        process.waitForFinished(kCommandLimitMs);
    }
}

} // namespace

SoundServer::SoundServer() = default;

SoundServer::~SoundServer() { StopProcess(server); }

QString SoundServer::Address() const { return QStringLiteral("unix:") + Socket(directory); }

// A pactl that crashes, times out or exits non-zero counts as no answer.
bool SoundServer::Answers()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("--server=") + Address(), QStringLiteral("info")});
    return pactl.waitForFinished(kCommandLimitMs) && pactl.exitStatus() == QProcess::NormalExit &&
           pactl.exitCode() == 0;
}

bool SoundServer::Start()
{
    // All three helpers are checked before anything starts, so the failure names the missing one
    // and the test fixture can skip with it.
    for (const char* program : {"pulseaudio", "pactl", "parecord"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            failure = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
            return false;
        }
    }
    if (!directory.isValid()) {
        failure = QStringLiteral("no temporary directory");
        return false;
    }
    // The server keeps everything in the temporary directory, never in the user's home, and
    // loads nothing but a null sink and the socket, which takes clients without a cookie.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each variable gets its own subdirectory, created before the server starts.
    for (const auto& [name, sub] : {std::pair{"HOME", "home"}, {"XDG_RUNTIME_DIR", "run"},
                                    {"PULSE_RUNTIME_PATH", "run/pulse"}, {"PULSE_STATE_PATH", "state"},
                                    {"XDG_CONFIG_HOME", "config"}}) {
        const QString path = directory.filePath(QString::fromLatin1(sub));
        QDir().mkpath(path);
        environment.insert(QString::fromLatin1(name), path);
    }
    // A PULSE_SERVER in the test program's own environment does not reach the server process.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    server.setProcessEnvironment(environment);
    EndWithParent(server);
    // With stderr merged, readAll returns the server's log for the failure messages below.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("--log-target=stderr"),
                  QStringLiteral("--load=module-null-sink sink_name=%1").arg(QString::fromLatin1(kNullSinkName)),
                  QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(Socket(directory))});
    if (!server.waitForStarted(kCommandLimitMs)) {
        failure = QStringLiteral("pulseaudio did not start: ") + server.errorString();
        return false;
    }
    const QDeadlineTimer deadline(kStartLimitMs);
    // The socket file may exist before the server takes clients, so pactl must also answer;
    // waitForReadyRead paces each round at up to 100 ms and ends it early when log output arrives.
    while (!deadline.hasExpired()) {
        if (server.state() == QProcess::NotRunning) {
            failure = QStringLiteral("pulseaudio ended: ") + QString::fromLocal8Bit(server.readAll());
            return false;
        }
        if (QFile::exists(Socket(directory)) && Answers())
            return true;
        server.waitForReadyRead(100);
    }
    failure = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(server.readAll());
    return false;
}

MonitorRecording::MonitorRecording(const SoundServer& soundServer, const QString& output)
    : server(soundServer), file(output)
{
}

MonitorRecording::~MonitorRecording() { Stop(); }

bool MonitorRecording::Start()
{
    // parecord writes raw samples to stdout, which goes straight into the file, so Samples can
    // read the file while recording goes on.
    recorder.setStandardOutputFile(file);
    EndWithParent(recorder);
    recorder.start(QStringLiteral("parecord"),
                   {QStringLiteral("--server=") + server.Address(),
                    QStringLiteral("--device=%1.monitor").arg(QString::fromLatin1(kNullSinkName)),
                    QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                    QStringLiteral("--rate=%1").arg(kRecordingRate),
                    QStringLiteral("--channels=%1").arg(kRecordingChannels), QStringLiteral("--latency-msec=20")});
    if (!recorder.waitForStarted(kCommandLimitMs)) {
        failure = QStringLiteral("parecord did not start: ") + recorder.errorString();
        return false;
    }
    // Connected once the server lists a recording stream.
    const QDeadlineTimer deadline(kStartLimitMs);
    // Any listed source output counts as connected. If the recorder exits, the loop ends and its
    // stderr becomes the failure.
    while (!deadline.hasExpired() && recorder.state() == QProcess::Running) {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("--server=") + server.Address(), QStringLiteral("list"),
                                              QStringLiteral("short"), QStringLiteral("source-outputs")});
        if (pactl.waitForFinished(kCommandLimitMs) && !pactl.readAllStandardOutput().trimmed().isEmpty())
            return true;
        QThread::msleep(20);
    }
    failure = QStringLiteral("parecord did not connect: ") + QString::fromLocal8Bit(recorder.readAllStandardError());
    return false;
}

void MonitorRecording::Stop() { StopProcess(recorder); }

std::vector<std::int16_t> MonitorRecording::Samples() const
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    // An odd trailing byte is dropped. The bytes are copied as they are, so they read as s16le
    // samples only on a little-endian host.
    std::vector<std::int16_t> samples(std::size_t(bytes.size()) / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

std::vector<double> MonitorRecording::WindowLevels() const
{
    const std::vector<std::int16_t> samples = Samples();
    // A window spans kWindowFrames frames of all channels interleaved, and a last incomplete
    // window is left out. Dividing by 32768 gives a fraction of full scale: a tone of amplitude
    // 0.5 reads about 0.354.
    const std::size_t window = std::size_t(kWindowFrames) * kRecordingChannels;
    std::vector<double> levels;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i)
            sum += double(samples[i]) * samples[i];
        levels.push_back(std::sqrt(sum / double(window)) / 32768.0);
    }
    return levels;
}

double MonitorRecording::CrossingsPerSecond(double threshold) const
{
    const std::vector<std::int16_t> samples = Samples();
    const std::vector<double> levels = WindowLevels();
    long crossings = 0;
    long frames = 0;
    for (std::size_t w = 0; w < levels.size(); ++w) {
        if (levels[w] <= threshold)
            continue;
        // Only windows above the threshold count, so silence before and after the tone does not
        // lower the rate. Only the first channel is compared, and only within a window, so each
        // window adds kWindowFrames - 1 frame pairs. A 440 Hz tone gives about 880 crossings per
        // second.
        const std::size_t first = w * kWindowFrames;
        for (std::size_t f = first + 1; f < first + kWindowFrames; ++f)
            crossings += (samples[f * kRecordingChannels] < 0) != (samples[(f - 1) * kRecordingChannels] < 0);
        frames += kWindowFrames - 1;
    }
    // With no window above the threshold, the result is 0.
    return frames ? double(crossings) * kRecordingRate / double(frames) : 0.0;
}

} // namespace kelvo::test
