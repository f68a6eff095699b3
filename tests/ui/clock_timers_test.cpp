// The two timers of the main window: the clock's duration and graph samples, and the link
// activity indicator, driven tick by tick.
#include "main_window_fixture.h"

#include "graph.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "pictures.h"
#include "relay_poll.h"

#include <QLabel>
#include <QLineEdit>

#include <dlfcn.h>

#include <array>
#include <functional>
#include <utility>

namespace kelvo::test {
namespace {

using namespace main_dlg;

constexpr std::array<int, 4> kCurrentTempEditIds = {kCurrentTemp1Edit, kCurrentTemp2Edit, kCurrentTemp3Edit,
                                                    kCurrentTemp4Edit};

TEST(ClockText, ShowsTimeThenDateWithLeadingZeros)
{
    struct Case {
        std::uint16_t hour, minute, second, day, month, year;
        const char* text;
    };
    const Case cases[] = {
        {9, 5, 3, 7, 3, 2024, "09 : 05 : 03 / 07.03.2024"},
        {23, 59, 59, 31, 12, 999, "23 : 59 : 59 / 31.12.0999"},
    };
    for (const Case& c : cases) {
        LocalTimeRecord time;
        time.hour = c.hour;
        time.minute = c.minute;
        time.second = c.second;
        time.day = c.day;
        time.month = c.month;
        time.year = c.year;
        EXPECT_EQ(ClockText(time), QString::fromUtf8(c.text));
    }
}

TEST_F(MainWindowTest, ClockTicksCountTheConnectionAndKeepItAfterTheDisconnect)
{
    const SilentLine line;
    OpenConnectedOn(line);
    for (int tick = 0; tick < 90; ++tick)
        dialog->OnTimer(kClockTimerId);
    EXPECT_EQ(ControlOf<platform::CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 01 : 30"));

    QTest::mouseClick(ControlOf<platform::CIconButton>(kConnectButton), Qt::LeftButton);
    ASSERT_TRUE(Disconnected());
    for (int tick = 0; tick < 5; ++tick)
        dialog->OnTimer(kClockTimerId);
    EXPECT_EQ(ControlOf<platform::CLabel>(kDurationLabel)->text(), QStringLiteral("00 : 01 : 30"));
}

TEST_F(MainWindowTest, GraphStandsStillWhileDisconnected)
{
    Open();
    ControlOf<CGraph>(kGraph)->seriesEnabled[0] = 1;
    const int phase = ControlOf<CGraph>(kGraph)->GridPhase();
    ControlOf<QLineEdit>(kCurrentTemp1Edit)->setText(QStringLiteral("100"));
    dialog->OnTimer(kClockTimerId);
    EXPECT_EQ(ControlOf<CGraph>(kGraph)->GridPhase(), phase);
    EXPECT_EQ(ControlOf<CGraph>(kGraph)->LastY(0), ControlOf<CGraph>(kGraph)->ZeroY());
}

struct EditTextCase {
    const char* name;
    const char16_t* text;
    int degrees;
};

// Connected on a link library without fnFunction03: the worker reports the missing read and ends,
// so nothing is read and nothing the worker would change moves under the test.
class ConnectedWithoutReads : public MainWindowTest {
protected:
    void OpenConnected()
    {
        Open(std::nullopt, "libKelvoLinkWithoutFunction03.so");
        QTest::mouseClick(ControlOf<platform::CIconButton>(kConnectButton), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return dialog->WorkerEnded() && !answerer.Boxes().empty(); }));
        ASSERT_TRUE(Connected());
    }

    BoxAnswerer answerer;
};

class GraphFeedTest : public ConnectedWithoutReads, public ::testing::WithParamInterface<EditTextCase> {};

// Each tick while connected reads the four edits back as numbers: the sample lands on the row that
// the number itself gives when handed to the graph directly.
TEST_P(GraphFeedTest, EditTextsReachTheGraphAsTheirLeadingInteger)
{
    const EditTextCase& sample = GetParam();
    OpenConnected();
    CGraph* graph = ControlOf<CGraph>(kGraph);
    for (auto& flag : graph->seriesEnabled)
        flag = 1;
    // Away from the zero row first, so that a sample of 0 has to move every trace.
    graph->AddValues(200, 200, 200, 200);
    for (int id : kCurrentTempEditIds)
        ControlOf<QLineEdit>(id)->setText(QString::fromUtf16(sample.text));
    const int phase = graph->GridPhase();

    dialog->OnTimer(kClockTimerId);
    EXPECT_NE(graph->GridPhase(), phase);
    std::array<int, 4> fed{};
    for (int n = 0; n < 4; ++n)
        fed[static_cast<std::size_t>(n)] = graph->LastY(n);

    graph->AddValues(sample.degrees, sample.degrees, sample.degrees, sample.degrees);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(fed[static_cast<std::size_t>(n)], graph->LastY(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(Texts, GraphFeedTest,
                         ::testing::Values(EditTextCase{"Negative", u"-12", -12}, EditTextCase{"Positive", u"23", 23},
                                           EditTextCase{"Empty", u"", 0}, EditTextCase{"Blanks", u"  150", 150},
                                           EditTextCase{"Plus", u"+40", 40}, EditTextCase{"Trailing", u"77x", 77},
                                           EditTextCase{"NoDigits", u"-x", 0}),
                         CaseName<EditTextCase>);

// Every value the worker's word can hold, and one it never does: the indicator shows only the two
// outcomes, anything else as idle.
TEST(LinkIndicator, ShowsTheTwoOutcomesAndAnythingElseAsIdle)
{
    const struct {
        int linkState;
        LinkIndicator shown;
    } cases[] = {{0, LinkIndicator::Idle},
                 {kLinkFailed, LinkIndicator::Failed},
                 {kLinkAnswered, LinkIndicator::Answered},
                 {7, LinkIndicator::Idle}};
    for (const auto& c : cases)
        EXPECT_EQ(IndicatorOf(c.linkState), c.shown) << c.linkState;
}

// Connected on a link library whose reads answer, fail or wait as the test says: the worker's
// transactions are real, their outcomes the test's.
class ScriptedLink : public MainWindowTest {
protected:
    void OpenConnected()
    {
        Open(std::nullopt, "libKelvoLinkScripted.so");
        // The window has loaded it by this name; the test reaches the same copy.
        library = dlopen("libKelvoLinkScripted.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr) << dlerror();
        answer = reinterpret_cast<void (*)(int)>(dlsym(library, "kelvoStubAnswer"));
        hold = reinterpret_cast<void (*)(int)>(dlsym(library, "kelvoStubHold"));
        held = reinterpret_cast<int (*)()>(dlsym(library, "kelvoStubHeld"));
        readsBegun = reinterpret_cast<int (*)()>(dlsym(library, "kelvoStubReadsBegun"));
        ASSERT_TRUE(answer && hold && held && readsBegun);
        QTest::mouseClick(ControlOf<platform::CIconButton>(kConnectButton), Qt::LeftButton);
        ASSERT_TRUE(Connected());
    }
    void TearDown() override
    {
        if (hold)
            hold(0);
        MainWindowTest::TearDown();
        if (library)
            dlclose(library);
    }

    // Reads from now on answer or fail; returns once the latest outcome the worker holds is one of
    // them (two reads begun: the first of them began after the change and has ended).
    bool ReadsNow(bool answered)
    {
        answer(answered ? 1 : 0);
        const int begun = readsBegun();
        return WaitFor([&] { return readsBegun() >= begun + 2; });
    }
    // The worker waits inside a read: no outcome comes until Release.
    bool HoldReads()
    {
        hold(1);
        return WaitFor([&] { return held() == 1; });
    }
    void Release() { hold(0); }

    QImage Indicator() { return ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage(); }
    static QImage Picture(int picture) { return PicturePixmap(picture, QSize(32, 32)).toImage(); }

    void* library = nullptr;
    void (*answer)(int) = nullptr;
    void (*hold)(int) = nullptr;
    int (*held)() = nullptr;
    int (*readsBegun)() = nullptr;
};

// Each tick shows the outcome of the latest transaction since the tick before, and forgets it:
// answered, failed, and nothing at all while the worker waits in a read.
TEST_F(ScriptedLink, LinkTicksShowEachOutcomeAndForgetIt)
{
    OpenConnected();
    const struct {
        const char* what;
        std::function<bool()> make;
        int picture;
    } ticks[] = {
        {"answered", [&] { return ReadsNow(true); }, kPictureLinkOk},
        {"answered again", [&] { return ReadsNow(true); }, kPictureLinkOk},
        {"failed", [&] { return ReadsNow(false); }, kPictureLinkFailed},
        {"failed again", [&] { return ReadsNow(false); }, kPictureLinkFailed},
        {"answered after failures", [&] { return ReadsNow(true); }, kPictureLinkOk},
    };
    for (const auto& tick : ticks) {
        ASSERT_TRUE(tick.make()) << tick.what;
        dialog->OnTimer(kLinkTimerId);
        EXPECT_EQ(Indicator(), Picture(tick.picture)) << tick.what;
    }
    // Held in a read: the tick that shows the outcome before the hold forgets it, and the next one
    // has none to show.
    ASSERT_TRUE(HoldReads());
    dialog->OnTimer(kLinkTimerId);
    EXPECT_EQ(dialog->State().linkState, 0);
    dialog->OnTimer(kLinkTimerId);
    EXPECT_EQ(Indicator(), Picture(kPictureLinkIdle));
    Release();
    ASSERT_TRUE(ReadsNow(true));
    dialog->OnTimer(kLinkTimerId);
    EXPECT_EQ(Indicator(), Picture(kPictureLinkOk));
}

// Disconnected, the timer's last tick shows grey, ends the timer and leaves what the link did
// alone: the disconnect clears it before it stops the worker, whose last read (a read takes a
// millisecond here) usually comes after and leaves its outcome.
TEST_F(ScriptedLink, LinkTickAfterTheDisconnectShowsGreyAndLeavesTheStateAlone)
{
    OpenConnected();
    ASSERT_TRUE(ReadsNow(true));
    QTest::mouseClick(ControlOf<platform::CIconButton>(kConnectButton), Qt::LeftButton);
    ASSERT_TRUE(Disconnected());
    const int before = dialog->State().linkState;
    dialog->OnTimer(kLinkTimerId);
    EXPECT_EQ(Indicator(), Picture(kPictureLinkIdle));
    EXPECT_FALSE(dialog->TimerRunning(kLinkTimerId));
    EXPECT_EQ(dialog->State().linkState, before);
}

} // namespace
} // namespace kelvo::test
