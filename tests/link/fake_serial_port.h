// A scripted SerialPort for the tests of the open and transaction logic: it fails the step it
// is told to, logs every call, and delivers scripted arrivals on a clock of its own. Installed
// through LinkState::openDevice. It stands in for a real port only where one cannot be made to
// fail on demand (a pseudo-terminal accepts every tcsetattr, queue query and tcdrain), where the
// order of the calls is the point, or where the timing of arrivals must be exact (bursts, late
// answers, the one-second listen: on a real line a loaded machine moves them); everything else
// runs on real pseudo-terminals.
//
// The clock is virtual: it starts at an arbitrary point, moves only when the library sleeps or
// waits, and jumps straight to the next arrival or deadline, so a table of a hundred
// transactions with one-second listens runs in no time and always the same way.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link_test_support.h"
#include "serial_port.h"

namespace kelvo::link::test {

using FakeClock = std::chrono::steady_clock;

// Bytes that reach the port's receive queue at a time.
struct Arrival {
    FakeClock::time_point at;
    std::vector<std::uint8_t> bytes;
};

struct FakeDevice {
    bool openFails = false;
    int openError = 0;                // the errno of a failing open
    std::string failStep;             // the name of the step that fails, as logged
    std::vector<std::string> log;     // calls in order, plus what the test adds
    std::string openedPath;
    LineSettings line;
    PortTimeouts timeouts;
    std::size_t receiveQueue = 0;
    std::size_t sendQueue = 0;
    std::vector<std::vector<std::uint8_t>> written;
    // Simple scripts: each write takes the next entry; its bytes arrive at once, nullopt makes
    // the port report an error from then until the next write.
    std::deque<std::optional<std::vector<std::uint8_t>>> answers;
    // Timed scripts: called for each write with its bytes and the time it went out; returns
    // what arrives, and when. Arrivals may also be queued directly.
    std::function<std::vector<Arrival>(const std::vector<std::uint8_t>& request, FakeClock::time_point sent)>
        respond;
    std::multimap<FakeClock::time_point, std::vector<std::uint8_t>> pending;
    std::vector<std::uint8_t> queued;  // arrived, not yet read
    bool failing = false;              // the device reports an error
    FakeClock::time_point now = FakeClock::time_point(std::chrono::hours(1000));
    std::vector<FakeClock::duration> listens; // each WaitForInput's wait, for the tests that count them

    void Arrive(FakeClock::duration after, std::vector<std::uint8_t> bytes)
    {
        pending.emplace(now + after, std::move(bytes));
    }
};

// The script the next opened fake follows (one test at a time).
inline FakeDevice* fakeDevice = nullptr;

class FakeSerialPort final : public SerialPort {
public:
    explicit FakeSerialPort(FakeDevice& device) : device_(device) {}
    ~FakeSerialPort() override { device_.log.push_back("close"); }

    std::optional<SetupFailure> SetUp(const PortSetup& setup) override
    {
        // Each step as a real port takes it, what it hands the device recorded once it is reached.
        const std::pair<SetupStep, std::function<void()>> steps[] = {
            {SetupStep::ReadLineSettings, [] {}},
            {SetupStep::WriteLineSettings, [&] { device_.line = setup.line; }},
            {SetupStep::ReadTimeouts, [] {}},
            {SetupStep::WriteTimeouts, [&] { device_.timeouts = setup.timeouts; }},
            {SetupStep::SetQueueSizes,
             [&] {
                 device_.receiveQueue = setup.receiveQueueBytes;
                 device_.sendQueue = setup.sendQueueBytes;
             }},
            {SetupStep::WaitUntilSent, [] {}},
        };
        for (const auto& [step, record] : steps) {
            record();
            if (!Step(kStepNames.at(step))) {
                return SetupFailure{step, NetworkFailure::None, errno};
            }
        }
        return std::nullopt;
    }
    std::optional<SetupFailure> ChangeLine(const LineSettings& line) override
    {
        if (!Step("ChangeLine")) {
            return SetupFailure{SetupStep::WriteLineSettings, NetworkFailure::None, EINVAL};
        }
        device_.line = line;
        return std::nullopt;
    }
    bool WaitUntilSent() override { return Step("WaitUntilSent"); }
    bool DiscardReceived() override
    {
        Deliver();
        device_.queued.clear();
        return Step("DiscardReceived");
    }
    bool Write(std::span<const std::uint8_t> bytes) override
    {
        device_.written.emplace_back(bytes.begin(), bytes.end());
        device_.failing = false;
        if (!device_.answers.empty()) {
            auto answer = std::move(device_.answers.front());
            device_.answers.pop_front();
            if (answer) {
                device_.pending.emplace(device_.now, std::move(*answer));
            } else {
                device_.failing = true;
            }
        }
        if (device_.respond) {
            for (Arrival& arrival : device_.respond(device_.written.back(), device_.now)) {
                device_.pending.emplace(arrival.at, std::move(arrival.bytes));
            }
        }
        return Step("Write");
    }
    std::optional<std::size_t> ReadReceived(std::span<std::uint8_t> buffer) override
    {
        Step("Read");
        Deliver();
        if (device_.failing) {
            return std::nullopt;
        }
        const std::size_t count = std::min(device_.queued.size(), buffer.size());
        std::copy_n(device_.queued.begin(), count, buffer.begin());
        device_.queued.erase(device_.queued.begin(), device_.queued.begin() + static_cast<long>(count));
        return count;
    }
    InputWait WaitForInput(FakeClock::time_point deadline) override
    {
        Step("WaitForInput");
        const FakeClock::time_point start = device_.now;
        Deliver();
        InputWait result = InputWait::TimedOut;
        if (device_.failing) {
            device_.now = std::max(device_.now, deadline);
            result = InputWait::Failed;
        } else if (!device_.queued.empty()) {
            result = InputWait::Arrived;
        } else if (!device_.pending.empty() && device_.pending.begin()->first <= deadline) {
            device_.now = std::max(device_.now, device_.pending.begin()->first);
            Deliver();
            result = InputWait::Arrived;
        } else {
            device_.now = std::max(device_.now, deadline);
        }
        device_.listens.push_back(device_.now - start);
        return result;
    }
    FakeClock::time_point Now() const override { return device_.now; }
    void SleepUntil(FakeClock::time_point deadline) override { device_.now = std::max(device_.now, deadline); }

private:
    inline static const std::map<SetupStep, const char*> kStepNames = {
        {SetupStep::ReadLineSettings, "ReadLineSettings"}, {SetupStep::WriteLineSettings, "WriteLineSettings"},
        {SetupStep::ReadTimeouts, "ReadTimeouts"},         {SetupStep::WriteTimeouts, "WriteTimeouts"},
        {SetupStep::SetQueueSizes, "SetQueueSizes"},       {SetupStep::WaitUntilSent, "WaitUntilSent"},
    };

    bool Step(const char* name)
    {
        device_.log.emplace_back(name);
        return device_.failStep != name;
    }

    // Moves what has arrived by now into the receive queue.
    void Deliver()
    {
        while (!device_.pending.empty() && device_.pending.begin()->first <= device_.now) {
            const auto& bytes = device_.pending.begin()->second;
            device_.queued.insert(device_.queued.end(), bytes.begin(), bytes.end());
            device_.pending.erase(device_.pending.begin());
        }
    }

    FakeDevice& device_;
};

inline std::unique_ptr<SerialPort> OpenFakeDevice(const std::string& path, int& error)
{
    fakeDevice->log.push_back("open");
    fakeDevice->openedPath = path;
    if (fakeDevice->openFails) {
        error = fakeDevice->openError;
        return nullptr;
    }
    return std::make_unique<FakeSerialPort>(*fakeDevice);
}

// The library on a scripted port, from a clean state, with a recording owner and a private port
// directory: a base for the fixtures that script the port.
struct ScriptedLink {
    ScriptedLink()
    {
        ResetLinkState();
        fnSetWnd(owner.get());
        fakeDevice = &fake;
        State().openDevice = &OpenFakeDevice;
    }
    ~ScriptedLink()
    {
        ResetLinkState();
        fakeDevice = nullptr;
    }
    ScriptedLink(const ScriptedLink&) = delete;
    ScriptedLink& operator=(const ScriptedLink&) = delete;

    RecordingOwner owner;
    PortDirectory ports;
    FakeDevice fake;
};

} // namespace kelvo::link::test
