// A scripted SerialPort for the tests of the open and transaction logic: it fails the step it
// is told to, logs every call, and answers reads from a list. Installed through
// LinkState::openDevice. It stands in for a real port only where one cannot be made to fail on
// demand (a pseudo-terminal accepts every tcsetattr, queue query and tcdrain) or where the
// order of the calls is the point; everything else runs on real pseudo-terminals.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "serial_port.h"

namespace kelvo::link::test {

struct FakeDevice {
    bool openFails = false;
    std::string failStep;             // the name of the step that fails, as logged
    std::vector<std::string> log;     // calls in order, plus what the test adds
    std::string openedPath;
    LineSettings line;
    PortTimeouts timeouts;
    std::size_t receiveQueue = 0;
    std::size_t sendQueue = 0;
    std::vector<std::vector<std::uint8_t>> written;
    std::deque<std::optional<std::vector<std::uint8_t>>> answers; // nullopt = the read fails
};

// The script the next opened fake follows (one test at a time).
inline FakeDevice* fakeDevice = nullptr;

class FakeSerialPort final : public SerialPort {
public:
    explicit FakeSerialPort(FakeDevice& device) : device_(device) {}
    ~FakeSerialPort() override { device_.log.push_back("close"); }

    bool ReadLineSettings() override { return Step("ReadLineSettings"); }
    bool WriteLineSettings(const LineSettings& line) override
    {
        device_.line = line;
        return Step("WriteLineSettings");
    }
    bool ReadTimeouts() override { return Step("ReadTimeouts"); }
    bool WriteTimeouts(const PortTimeouts& timeouts) override
    {
        device_.timeouts = timeouts;
        return Step("WriteTimeouts");
    }
    bool SetQueueSizes(std::size_t receiveBytes, std::size_t sendBytes) override
    {
        device_.receiveQueue = receiveBytes;
        device_.sendQueue = sendBytes;
        return Step("SetQueueSizes");
    }
    bool WaitUntilSent() override { return Step("WaitUntilSent"); }
    bool DiscardReceived() override { return Step("DiscardReceived"); }
    bool Write(std::span<const std::uint8_t> bytes) override
    {
        device_.written.emplace_back(bytes.begin(), bytes.end());
        return Step("Write");
    }
    std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override
    {
        Step("Read");
        if (device_.answers.empty()) {
            return 0;
        }
        auto answer = std::move(device_.answers.front());
        device_.answers.pop_front();
        if (!answer) {
            return std::nullopt;
        }
        const std::size_t count = std::min(answer->size(), buffer.size());
        std::copy_n(answer->begin(), count, buffer.begin());
        return count;
    }

    // Nothing ever arrives unasked on the fake: a listen ends at once.
    InputWait WaitForInput(std::chrono::steady_clock::time_point /*deadline*/) override
    {
        Step("WaitForInput");
        return InputWait::TimedOut;
    }

private:
    bool Step(const char* name)
    {
        device_.log.emplace_back(name);
        return device_.failStep != name;
    }

    FakeDevice& device_;
};

inline std::unique_ptr<SerialPort> OpenFakeDevice(const std::string& path)
{
    fakeDevice->log.push_back("open");
    fakeDevice->openedPath = path;
    if (fakeDevice->openFails) {
        return nullptr;
    }
    return std::make_unique<FakeSerialPort>(*fakeDevice);
}

} // namespace kelvo::link::test
