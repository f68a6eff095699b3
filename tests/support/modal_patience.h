// A modal run that does not end in time is a failure of the test, not a hang until the test
// runner's time-out: the failure names the window, and the window is closed, so that exec()
// returns and the test goes on to report what it saw.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace kelvo::test {

// Far longer than a dialog here takes to be answered, even on a loaded machine.
inline constexpr std::chrono::milliseconds kModalPatience{15000};

// Watches the application's modal windows while it lives: one that stays the active modal
// window for longer than the patience is reported as a failure of the running test and closed,
// and so is every one after it that overstays.
class ModalPatience {
public:
    explicit ModalPatience(std::chrono::milliseconds patience = kModalPatience);
    ~ModalPatience();
    ModalPatience(const ModalPatience&) = delete;
    ModalPatience& operator=(const ModalPatience&) = delete;

    // How many modal windows had to be closed.
    int Closed() const { return closed; }

private:
    void Look();

    std::chrono::milliseconds patience;
    QTimer timer;
    QPointer<QWidget> watched;
    QElapsedTimer since;
    int closed = 0;
};

} // namespace kelvo::test
