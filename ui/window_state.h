// What the main window holds besides its controls' own texts and pictures: whether it is
// connected, what the link did last, how long the connection has lasted, the bus address shown in edit 1078, the alarm toggles as the poll worker
// reads them and which alarm applications an episode has started. The window owns it and writes
// it; anyone else reads it through CKelvoDlg::State(). The words the worker shares with the UI
// thread are std::atomic<int>.
#pragma once

#include "relay_register.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kelvo {

struct WindowState {
    // 0 or 1; the worker runs only while it is 1.
    std::atomic<int> connected{0};
    // The outcome of the latest transaction since the link timer last showed it: 0 none,
    // kLinkFailed, kLinkAnswered (relay_poll.h). Written by the worker and by a parameter write.
    std::atomic<int> linkState{0};
    // The connection's duration as the clock counts it; wraps after a day.
    std::uint16_t connectionHours = 0;
    std::uint16_t connectionMinutes = 0;
    std::uint16_t connectionSeconds = 0;
    int addressValue = 0;
    // The check states of the sound toggles 1040, 1042, 1043, 1044 and of the application toggles
    // 1048 .. 1051, 0 or 1, by sensor row.
    std::array<std::atomic<int>, kSensorCount> soundEnabled{};
    std::array<std::atomic<int>, kSensorCount> appEnabled{};
    // Per sensor and AlarmKind: the alarm's application has been started in this episode.
    std::array<std::array<std::atomic<int>, kAlarmKindCount>, kSensorCount> appStarted{};
};

} // namespace kelvo
