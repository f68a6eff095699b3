// The window's timers under their fixed numbers (4096 for the clock, 8192 for the link activity):
// Qt hands out its own timer ids, so the window keeps which of its numbers each one stands for.
#pragma once

#include <QObject>

#include <array>

namespace kelvo {

class DialogTimers {
public:
    // Starts (or restarts) timer `id` of `owner` with the period in milliseconds.
    void Set(QObject& owner, int id, int periodMs);
    // Stops timer `id`; a timer that does not run is left alone.
    void Kill(QObject& owner, int id);
    bool IsRunning(int id) const;
    // The window's number of a Qt timer id, or 0 when it is none of the window's timers.
    int IdOf(int qtTimerId) const;

private:
    struct Entry {
        int id = 0;
        int qtTimerId = 0;
    };
    static constexpr std::size_t kMaxTimers = 4;
    std::array<Entry, kMaxTimers> entries{};

    Entry* Find(int id);
    const Entry* Find(int id) const;
};

} // namespace kelvo
