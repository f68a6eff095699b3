// Writes the program's four alarm sounds, made here from sine tones so that nothing is copied
// from elsewhere: "trip.wav" urgent, "alarm.wav" insistent, "fan.wav" soft, "error.wav" low.
// 16-bit PCM WAV, mono, 44.1 kHz, each under two seconds, so that a sound requested on every poll
// cycle ends between requests. Usage: make_alarm_sounds <output directory>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

// One note: a sine with a little of its octave for warmth, a short attack and an exponential
// fall, so no note starts or ends with a click.
struct Note {
    double start;     // seconds
    double length;    // seconds
    double frequency; // Hz at the start
    double glideTo;   // Hz at the end (the same for a steady note)
    double level;     // 0 .. 1
    double decay;     // per second; 0 holds the level and only fades at the end
};

std::vector<float> Render(const std::vector<Note>& notes, double seconds)
{
    std::vector<double> mix(std::size_t(seconds * kRate), 0.0);
    constexpr double kAttack = 0.008;
    constexpr double kRelease = 0.03;
    for (const Note& note : notes) {
        const auto first = std::size_t(note.start * kRate);
        const auto count = std::size_t(note.length * kRate);
        double phase = 0;
        for (std::size_t i = 0; i < count && first + i < mix.size(); ++i) {
            const double t = double(i) / kRate;
            const double frequency = note.frequency + (note.glideTo - note.frequency) * t / note.length;
            phase += 2 * std::numbers::pi * frequency / kRate;
            double envelope = note.level * std::exp(-note.decay * t);
            envelope *= std::min(1.0, t / kAttack) * std::min(1.0, (note.length - t) / kRelease);
            mix[first + i] += envelope * (0.8 * std::sin(phase) + 0.2 * std::sin(2 * phase));
        }
    }
    std::vector<float> samples(mix.size());
    std::transform(mix.begin(), mix.end(), samples.begin(),
                   [](double v) { return float(std::clamp(v, -0.95, 0.95)); });
    return samples;
}

// Trip: the load is cut; a quick two-tone call, high and bright, three times.
std::vector<float> Trip()
{
    std::vector<Note> notes;
    for (int i = 0; i < 6; ++i)
        notes.push_back({i * 0.13, 0.11, i % 2 ? 1174.7 : 880.0, i % 2 ? 1174.7 : 880.0, 0.55, 0});
    return Render(notes, 0.85);
}

// Alarm: a threshold is crossed; four even beeps that keep asking.
std::vector<float> Alarm()
{
    std::vector<Note> notes;
    for (int i = 0; i < 4; ++i)
        notes.push_back({i * 0.25, 0.15, 987.8, 987.8, 0.45, 2});
    return Render(notes, 1.05);
}

// Ventilation: the fans start; a soft rising chime, two bell-like notes that die away.
std::vector<float> Fan()
{
    return Render({{0.0, 0.9, 523.3, 523.3, 0.3, 4}, {0.18, 1.0, 659.3, 659.3, 0.28, 4}}, 1.25);
}

// Failure: a sensor is lost; two low falling notes.
std::vector<float> Failure()
{
    return Render({{0.0, 0.45, 330.0, 300.0, 0.6, 1.5}, {0.5, 0.7, 247.0, 220.0, 0.6, 1.5}}, 1.25);
}

bool Write(const std::string& path, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "make_alarm_sounds: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const bool ok = sf_writef_float(file, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size());
    return sf_close(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_alarm_sounds <output directory>\n");
        return 2;
    }
    const std::string directory = argv[1];
    const bool ok = Write(directory + "/trip.wav", Trip()) && Write(directory + "/alarm.wav", Alarm()) &&
                    Write(directory + "/fan.wav", Fan()) && Write(directory + "/error.wav", Failure());
    return ok ? 0 : 1;
}
