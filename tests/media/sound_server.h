// A PulseAudio server of the test's own, with one null sink whose monitor the test records: the
// machine has no sound card, and this is the real desktop sound server all the same, so what the
// program plays can be heard in the recording.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace kelvo::test {

inline constexpr char kNullSinkName[] = "kelvo_null";
inline constexpr int kRecordingRate = 48000;
inline constexpr int kRecordingChannels = 2;

class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts pulseaudio with its runtime, state and home directories in a private temporary
    // directory and waits until it answers. On failure returns false and Failure() says why.
    bool Start();
    const QString& Failure() const { return failure; }

    // "unix:<socket>", for PULSE_SERVER.
    QString Address() const;

private:
    bool Answers();

    QTemporaryDir directory;
    QProcess server;
    QString failure;
};

// parecord of the null sink's monitor as raw 16-bit stereo at 48 kHz into a file, until Stop().
class MonitorRecording {
public:
    MonitorRecording(const SoundServer& server, const QString& file);
    ~MonitorRecording();

    // Starts parecord and waits until its stream is connected; false with Failure() otherwise.
    bool Start();
    void Stop();
    const QString& Failure() const { return failure; }

    // RMS of each 10 ms window of what has been recorded so far, as a fraction of full scale,
    // both channels together.
    std::vector<double> WindowLevels() const;
    // Sign changes per second of the first channel within the windows above `threshold`.
    double CrossingsPerSecond(double threshold) const;

private:
    std::vector<std::int16_t> Samples() const;

    const SoundServer& server;
    QString file;
    QProcess recorder;
    QString failure;
};

inline constexpr int kWindowFrames = kRecordingRate / 100;

} // namespace kelvo::test
