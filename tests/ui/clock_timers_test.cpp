// The two timers of the main window: the clock's duration and graph samples, and the link
// activity indicator, driven tick by tick.
#include "main_window_fixture.h"

#include "graph.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "pictures.h"

#include <QLabel>
#include <QLineEdit>

#include <array>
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

struct LinkStateCase {
    const char* name;
    int linkState;
    int picture;
};

class LinkIndicatorTest : public ConnectedWithoutReads, public ::testing::WithParamInterface<LinkStateCase> {};

TEST_P(LinkIndicatorTest, ShowsTheLatestOutcomeAndForgetsIt)
{
    const LinkStateCase& sample = GetParam();
    OpenConnected();
    dialog->linkState = sample.linkState;
    dialog->OnTimer(kLinkTimerId);
    EXPECT_EQ(ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage(),
              PicturePixmap(sample.picture, QSize(32, 32)).toImage());
    EXPECT_EQ(dialog->linkState, 0);
}

INSTANTIATE_TEST_SUITE_P(States, LinkIndicatorTest,
                         ::testing::Values(LinkStateCase{"Failed", 1, kPictureLinkFailed},
                                           LinkStateCase{"Answered", 2, kPictureLinkOk},
                                           LinkStateCase{"Nothing", 0, kPictureLinkIdle},
                                           LinkStateCase{"Unknown", 7, kPictureLinkIdle}),
                         CaseName<LinkStateCase>);

// Tick after tick the indicator shows each tick's outcome, also after ticks that kept it.
TEST_F(ConnectedWithoutReads, LinkTicksInTurnShowEachOutcome)
{
    OpenConnected();
    const std::pair<int, int> ticks[] = {{2, kPictureLinkOk},     {2, kPictureLinkOk},   {1, kPictureLinkFailed},
                                         {1, kPictureLinkFailed}, {0, kPictureLinkIdle}, {2, kPictureLinkOk}};
    for (const auto& [state, picture] : ticks) {
        dialog->linkState = state;
        dialog->OnTimer(kLinkTimerId);
        EXPECT_EQ(ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage(),
                  PicturePixmap(picture, QSize(32, 32)).toImage())
            << "state " << state;
    }
}

TEST_F(MainWindowTest, LinkTickWhileDisconnectedShowsGreyAndLeavesTheStateAlone)
{
    Open();
    dialog->linkState = 2;
    dialog->OnTimer(kLinkTimerId);
    EXPECT_EQ(ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage(),
              PicturePixmap(kPictureLinkIdle, QSize(32, 32)).toImage());
    EXPECT_FALSE(dialog->TimerRunning(kLinkTimerId));
    EXPECT_EQ(dialog->linkState, 2);
}

} // namespace
} // namespace kelvo::test
