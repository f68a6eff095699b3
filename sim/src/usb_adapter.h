// The receiving half of a USB-RS485 adapter, as the common chips (FTDI) behave: bytes that have
// crossed the line wait in the chip and reach the host together, when the chip's free-running
// latency timer ticks or as soon as 62 of them are held (a 64-byte USB packet less its two
// status bytes). With no latency every byte reaches the host as it crosses the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo::sim {

class UsbAdapter {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes a full USB packet carries to the host.
    static constexpr std::size_t kPacketPayload = 62;

    // The timer ticks at every time point whose distance from the clock's zero is `phase`
    // modulo `latency`, so anyone on the same clock can tell when it ticks.
    UsbAdapter(Clock::duration latency, Clock::duration phase);

    // A byte that finished crossing the line at `at`; calls come in the order of `at`. Appends
    // to `toHost` what the adapter hands to the host up to that moment.
    void Receive(Clock::time_point at, std::uint8_t byte, std::vector<std::uint8_t>& toHost);
    // Appends to `toHost` what a tick up to `now` hands over.
    void Tick(Clock::time_point now, std::vector<std::uint8_t>& toHost);
    // When the bytes held now go to the host, if any are held.
    std::optional<Clock::time_point> NextHandOver() const;

    // The first tick at or after `time`.
    Clock::time_point NextTick(Clock::time_point time) const;

private:
    void HandOver(std::vector<std::uint8_t>& toHost);

    Clock::duration latency_;
    Clock::duration phase_;
    std::vector<std::uint8_t> held_;
    Clock::time_point firstHeldAt_;
};

} // namespace kelvo::sim
