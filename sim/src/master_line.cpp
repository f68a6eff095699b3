/*
 * Changes wait in arrival order, each tagged with the byte count it starts at. At applies every
 * waiting change whose start has been reached, so asking for bytes in order replays the client's
 * changes at the right places.
 */
#include "master_line.h"

#include <algorithm>

namespace kelvo::sim {

void MasterLine::Set(std::uint64_t fromByte, const UartSettings& uart)
{
    const std::lock_guard lock(mutex_);
    pending_.push_back({fromByte, uart});
    latest_ = uart;
}

void MasterLine::Truncate(std::uint64_t count)
{
    const std::lock_guard lock(mutex_);
    // Clamping ensures changes beyond dropped bytes are still reached.
    for (Change& change : pending_) change.fromByte = std::min(change.fromByte, count);
}

UartSettings MasterLine::At(std::uint64_t byte)
{
    const std::lock_guard lock(mutex_);
    while (!pending_.empty() && pending_.front().fromByte <= byte) {
        current_ = pending_.front().uart;
        pending_.pop_front();
    }
    return current_;
}

UartSettings MasterLine::Latest() const
{
    const std::lock_guard lock(mutex_);
    return latest_;
}

} // namespace kelvo::sim
