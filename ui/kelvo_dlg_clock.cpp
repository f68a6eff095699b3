// The clock of the window: timer 4096 shows the local date and time and the duration of the
// current connection once a second and feeds the graph while connected; timer 8192 shows every
// half second whether the relay has answered since the tick before.
#include "kelvo_dlg.h"

#include "graph.h"
#include "integer_text.h"
#include "label.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QTimerEvent>

namespace kelvo {

namespace {

constexpr char kClockFormat[] = "%02d : %02d : %02d / %02d.%02d.%04d";
constexpr char kDurationFormat[] = "%02d : %02d : %02d";
constexpr int kLastSecond = 59;
constexpr int kLastMinute = 59;
constexpr int kLastHour = 23;

LocalTimeRecord CurrentLocalTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    LocalTimeRecord record;
    record.year = static_cast<std::uint16_t>(date.year());
    record.month = static_cast<std::uint16_t>(date.month());
    record.dayOfWeek = static_cast<std::uint16_t>(date.dayOfWeek() % 7); // Sunday is 0
    record.day = static_cast<std::uint16_t>(date.day());
    record.hour = static_cast<std::uint16_t>(time.hour());
    record.minute = static_cast<std::uint16_t>(time.minute());
    record.second = static_cast<std::uint16_t>(time.second());
    record.milliseconds = static_cast<std::uint16_t>(time.msec());
    return record;
}

} // namespace

QString ClockText(const LocalTimeRecord& time)
{
    return QString::asprintf(kClockFormat, time.hour, time.minute, time.second, time.day, time.month, time.year);
}

void CKelvoDlg::TickClock()
{
    localTime = CurrentLocalTime();
    timeText = ClockText(localTime);
    clockLabel->SetText(timeText);

    if (state.connected == 1) {
        if (++state.connectionSeconds > kLastSecond) {
            state.connectionSeconds = 0;
            if (++state.connectionMinutes > kLastMinute) {
                state.connectionMinutes = 0;
                if (++state.connectionHours > kLastHour)
                    state.connectionHours = 0;
            }
        }
    }
    timeText = QString::asprintf(kDurationFormat, state.connectionHours, state.connectionMinutes,
                                 state.connectionSeconds);
    durationLabel->SetText(timeText);
}

void CKelvoDlg::OnTimer(int timerId)
{
    if (timerId == kClockTimerId) {
        TickClock();
        if (state.connected != 0)
            FeedGraph();
    } else if (timerId == kLinkTimerId) {
        if (state.connected != 0) {
            const LinkIndicator shown = IndicatorOf(state.linkState.exchange(0));
            ShowIcon(activityIndicator, shown == LinkIndicator::Failed     ? linkFailedIcon
                                        : shown == LinkIndicator::Answered ? linkOkIcon
                                                                           : linkIdleIcon);
        } else {
            ShowIcon(activityIndicator, linkIdleIcon);
            timers.Kill(*this, kLinkTimerId);
        }
    }
}

// The edits are the only record of the temperatures: the graph reads them back as the C library
// reads a number, so an emptied edit gives 0.
void CKelvoDlg::FeedGraph()
{
    const std::array<const QLineEdit*, 4> edits = {currentTemp1Edit, temperatureEdits[0], temperatureEdits[1],
                                                   temperatureEdits[2]};
    std::array<int, 4> samples{};
    for (std::size_t n = 0; n < edits.size(); ++n) {
        const QString text = edits[n]->text();
        samples[n] = IntegerOfText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                       static_cast<std::size_t>(text.size())));
    }
    graph->AddValues(samples[0], samples[1], samples[2], samples[3]);
}

void CKelvoDlg::timerEvent(QTimerEvent* event)
{
    const int timerId = timers.IdOf(event->timerId());
    if (timerId != 0)
        OnTimer(timerId);
    else
        QDialog::timerEvent(event);
}

} // namespace kelvo
