// The byte side of a Modbus TCP line, apart from the socket: a request's RTU frame made into an
// MBAP frame, and the gateway's stream taken apart into frames, of which only the answer with the
// request's transaction identifier and unit comes back, as the RTU frame the relay would have sent.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace kelvo::link {

class MbapStream {
public:
    using Bytes = std::span<const std::uint8_t>;

    static constexpr std::size_t kHeaderSize = 7;      // transaction, protocol, length, unit
    static constexpr std::size_t kLongestLength = 254; // unit and the longest PDU

    // A fresh connection: nothing half received, nothing asked.
    void Start();
    // The request's RTU frame (address, PDU, CRC) as it goes on the wire, under the next
    // transaction identifier.
    std::vector<std::uint8_t> Wrap(Bytes request);
    // Received bytes: the answer to the last request goes to `relay`. False when the stream can
    // no longer be framed: what arrived then is handed on, for the answer checks to count a
    // damaged answer, only while the request has no answer, and always behind a byte that no
    // answer of the unit begins with.
    bool Unwrap(Bytes bytes, std::deque<std::uint8_t>& relay);
    // Whether the stream stands at a frame's boundary.
    bool InStep() const { return received_.empty(); }

private:
    std::vector<std::uint8_t> received_; // not yet a whole MBAP frame
    std::uint16_t transaction_ = 0;
    std::uint8_t unit_ = 0;
    bool answered_ = true;
};

} // namespace kelvo::link
