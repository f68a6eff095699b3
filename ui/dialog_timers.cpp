/*
 * Maps the window's own timer numbers to the ids that QObject::startTimer returns, using four
 * fixed slots in which number 0 marks a free one. Set always goes through Kill first, and IdOf
 * turns a timerEvent id back into the window's number.
 */
#include "dialog_timers.h"

namespace kelvo {

DialogTimers::Entry* DialogTimers::Find(int id)
{
    for (Entry& entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

const DialogTimers::Entry* DialogTimers::Find(int id) const
{
    for (const Entry& entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

void DialogTimers::Set(QObject& owner, int id, int periodMs)
{
    // Killing first means a restart never takes a second slot for the same number.
    Kill(owner, id);
    Entry* entry = Find(0);
    if (entry == nullptr)
        return;
    const int qtTimerId = owner.startTimer(periodMs);
    if (qtTimerId == 0)
        return;
    *entry = Entry{id, qtTimerId};
}

void DialogTimers::Kill(QObject& owner, int id)
{
    Entry* entry = Find(id);
    // Find(0) would return a free slot.
    if (entry == nullptr || id == 0)
        return;
    owner.killTimer(entry->qtTimerId);
    *entry = Entry{};
}

bool DialogTimers::IsRunning(int id) const
{
    return id != 0 && Find(id) != nullptr;
}

int DialogTimers::IdOf(int qtTimerId) const
{
    for (const Entry& entry : entries) {
        if (entry.qtTimerId == qtTimerId && entry.id != 0)
            return entry.id;
    }
    return 0;
}

} // namespace kelvo
