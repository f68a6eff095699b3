#include "usb_adapter.h"

namespace kelvo::sim {

UsbAdapter::UsbAdapter(Clock::duration latency, Clock::duration phase)
    : latency_(latency), phase_(latency > Clock::duration::zero() ? phase % latency : Clock::duration::zero())
{
}

void UsbAdapter::Receive(Clock::time_point at, std::uint8_t byte, std::vector<std::uint8_t>& toHost)
{
    if (latency_ <= Clock::duration::zero()) {
        toHost.push_back(byte);
        return;
    }
    // A tick that came between the held bytes and this one has already taken them.
    if (!held_.empty() && NextTick(firstHeldAt_) < at) HandOver(toHost);
    if (held_.empty()) firstHeldAt_ = at;
    held_.push_back(byte);
    if (held_.size() >= kPacketPayload) HandOver(toHost);
}

void UsbAdapter::Tick(Clock::time_point now, std::vector<std::uint8_t>& toHost)
{
    if (!held_.empty() && NextTick(firstHeldAt_) <= now) HandOver(toHost);
}

std::optional<UsbAdapter::Clock::time_point> UsbAdapter::NextHandOver() const
{
    if (held_.empty()) return std::nullopt;
    return NextTick(firstHeldAt_);
}

UsbAdapter::Clock::time_point UsbAdapter::NextTick(Clock::time_point time) const
{
    if (latency_ <= Clock::duration::zero()) return time;
    // The remainder keeps the sign of the dividend, so times before the clock's zero work too.
    const Clock::duration offset = (time.time_since_epoch() - phase_) % latency_;
    if (offset == Clock::duration::zero()) return time;
    return offset > Clock::duration::zero() ? time + (latency_ - offset) : time - offset;
}

void UsbAdapter::HandOver(std::vector<std::uint8_t>& toHost)
{
    toHost.insert(toHost.end(), held_.begin(), held_.end());
    held_.clear();
}

} // namespace kelvo::sim
