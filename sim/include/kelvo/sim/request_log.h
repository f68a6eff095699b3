// Every request that reached the relay's line, and what became of it. Thread-safe: the line
// emulator adds, tests and the command-line tool read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "line_faults.h"

namespace kelvo::sim {

enum class Outcome {
    Answered,      // the device answered; exceptionCode and fault tell how
    Ignored,       // addressed to another slave
    NotUnderstood, // the relay's UART heard it damaged (other line settings), or the frame was broken
    Silenced,      // silence was on: the request never reached the device
};

struct RequestRecord {
    std::chrono::steady_clock::time_point time; // first byte of the request on the line
    std::vector<std::uint8_t> bytes;            // the request as the port sent it
    std::vector<std::uint8_t> heard;            // what the relay's UART made of it at its settings
    int characterErrors = 0;                    // characters it heard with a framing or parity error
    std::uint8_t slave = 0;
    std::uint8_t function = 0;
    std::uint16_t reg = 0;
    std::uint16_t word = 0; // a write's value, a read's quantity
    Outcome outcome = Outcome::NotUnderstood;
    std::uint8_t exceptionCode = 0;  // when answered: 0 for a normal answer
    std::uint16_t answerValue = 0;   // when answered normally: the value read or echoed
    std::optional<AnswerFault> fault; // when answered: what the line did to the answer
};

// One line for people: "slave 1 function 3 register 256 quantity 1 -> 80".
std::string Describe(const RequestRecord& record);

class RequestLog {
public:
    // A simulator left running for days keeps only the most recent requests.
    static constexpr std::size_t kCapacity = 100'000;

    void Add(RequestRecord record);
    std::vector<RequestRecord> Records() const;
    void Clear();
    // Waits until at least `count` records are held; false when `timeout` ran out first.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const;
    // Called on the emulator's thread for every record as it is added.
    void SetObserver(std::function<void(const RequestRecord&)> observer);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::deque<RequestRecord> records_;
    std::mutex observerMutex_;
    std::function<void(const RequestRecord&)> observer_;
};

} // namespace kelvo::sim
