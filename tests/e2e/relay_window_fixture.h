// The main window against the relay simulator on a pseudo-terminal: the real program classes, the
// real link library beside the test and a relay of the test's own in a port directory of its own.
// The alarm actions are counted instead of played: the window's hooks stand in for them, since a
// sound server cannot be relied on here and a started application runs on beyond the test.
#pragma once

#include "kelvo/sim/relay_simulator.h"
#include "main_window_fixture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::test {

// The relay's port and the program's list position of it.
inline constexpr int kRelayCom = 7;
inline constexpr int kReadHolding = 3;
inline constexpr int kWriteSingle = 6;

class RelayWindowTest : public MainWindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The window on settings for the test's relay: 19200 bit/s, short delays, a sound file and an
    // application for every kind, so that every toggle starts on.
    void OpenOnRelay(const std::function<void(SettingsRecord&)>& adjust = {});
    void Connect();
    void Disconnect();

    sim::RelaySimulator& Relay() { return *relay; }
    // A new relay on the same port, at these line settings: the old one is stopped first, as if
    // the adapter had been unplugged and another plugged in.
    void RestartRelay(const sim::LineSettings& line);
    // The same with any of the simulator's options changed (its adapter, its delivery).
    void RestartRelay(const std::function<void(sim::SimulatorOptions&)>& adjust);
    std::vector<sim::RequestRecord> Requests(int function) const;
    std::size_t CountOf(int function, std::uint16_t reg) const;
    // Runs the event loop until the relay has seen `count` requests of `function` for `reg`.
    bool WaitForRequests(int function, std::uint16_t reg, std::size_t count) const;
    bool WorkerRegistered() const { return dialog->WorkerRegistered(); }
    // Whether the program holds the relay's port: the library keeps a lock on it while open.
    bool PortHeld() const;

    // How often the worker asked for the sound and the application of each kind.
    int Sounds(AlarmKind kind) const { return sounds[static_cast<std::size_t>(kind)].load(); }
    int Applications(AlarmKind kind) const { return applications[static_cast<std::size_t>(kind)].load(); }

    static const std::array<const char16_t*, 4> kSoundFiles;
    static const std::array<const char16_t*, 4> kApplications;

    std::unique_ptr<BoxAnswerer> boxes;

private:
    std::filesystem::path home;
    std::unique_ptr<sim::RelaySimulator> relay;
    std::array<std::atomic<int>, 4> sounds{};
    std::array<std::atomic<int>, 4> applications{};
};

} // namespace kelvo::test
