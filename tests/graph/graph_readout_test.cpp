// The read-out: the temperature of the pointer's row, and the tooltip that shows it.
#include "graph_readout.h"
#include "graph_test_support.h"

#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

namespace kelvo::graph_test {
namespace {

// Equals the scale SetRange gives for -40 to 240 at a height of 211 rows.
constexpr float kWindowScale = 1.32701420783996582F; // 280 degrees over 211 rows

struct ReadoutCase {
    int rowsBelowTop;
    const char* text;
};

// Each row down lowers the reading by about 1.327 degrees. For example, 30 rows give 240 - 39.81 =
// 200.19, shown as "200.2", and 212 rows give -41.327, shown as "-41.3".
const std::vector<ReadoutCase> kReadoutCases = {
    {0, "240.0 *C"},  // the top border row
    {1, "238.7 *C"},   {10, "226.7 *C"}, {30, "200.2 *C"},
    {211, "-40.0 *C"}, {212, "-41.3 *C"}, // the last client row and the bottom border row
};

TEST(GraphReadoutText, RowsFromTheTopOfTheGraph)
{
    constexpr int kTop = 277;
    // The cases count rows below kTop, which matches the window test's graph position of 277, so
    // one table serves both tests.
    for (const auto& [rows, text] : kReadoutCases) {
        EXPECT_EQ(ReadoutText(ReadoutDegrees(kTop + rows, kTop, kWindowScale, GraphReadout::kTopDegrees)),
                  QString::fromLatin1(text))
            << rows << " rows down";
    }
}

class GraphReadoutWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        // Leaves a 40-pixel margin past the graph on the right and at the bottom.
        window->resize(kGraphAt.x() + kControlWidth + 40, kGraphAt.y() + kControlHeight + 40);
        graph = new CGraph(window.get());
        // The extra 2 pixels are the one-pixel border on each side, as MakeGraph adds.
        graph->setGeometry(QRect(kGraphAt, QSize(kControlWidth + 2, kControlHeight + 2)));
        // Same order as MakeGraph, so the graph is in the window's initial state before the
        // readout attaches to it.
        graph->CreateBuffers();
        graph->SetRange(kLow, kHigh);
        graph->ComposeFrame();
        readout = new GraphReadout(graph, window.get());
        window->show();
        // Mapping to global coordinates and showing tooltips both need a window that is already on
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Tool tips belong to the active window.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        // Hides any tooltip so it cannot carry into the next test. Resetting the window deletes
        // its child widgets, so graph and readout dangle afterwards.
        QToolTip::hideText();
        window.reset();
    }

    // The pointer moves to a point of the graph's own coordinates.
    void MoveTo(QPoint inGraph)
    {
        // sendEvent delivers the event synchronously, so the readout has updated by the time
        // MoveTo returns.
        QMouseEvent move(QEvent::MouseMove, inGraph, graph->mapToGlobal(inGraph), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(graph, &move);
    }

    void Leave()
    {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(graph, &leave);
    }

    const QPoint kGraphAt{22, 277};
    std::unique_ptr<QWidget> window;
    CGraph* graph = nullptr;
    GraphReadout* readout = nullptr;
};

TEST_F(GraphReadoutWindow, PointerRowGivesTheText)
{
    EXPECT_EQ(readout->GraphRect(), QRect(kGraphAt, QSize(kControlWidth + 2, kControlHeight + 2)));
    for (const auto& [rows, text] : kReadoutCases) {
        MoveTo(QPoint(100, rows));
        // The expected point has x 0 whatever the pointer's x is, and its y is in the window's
        // coordinates.
        EXPECT_EQ(readout->Point(), QPoint(0, kGraphAt.y() + rows));
        EXPECT_EQ(readout->Text(), QString::fromLatin1(text)) << rows << " rows down";
    }
}

TEST_F(GraphReadoutWindow, TipPopsUpAfterTheDelayFollowsThePointerAndHidesOnLeave)
{
    MoveTo(QPoint(50, 0));
    EXPECT_FALSE(readout->TipShown()) << "the tip waits for the pointer to rest";
    // The tip shows only after the readout's delay, so the test polls until it appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readout->TipShown(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("240.0 *C"));

    MoveTo(QPoint(50, 30));
    // Once the tip is showing, a move updates its text at once without a new delay.
    EXPECT_TRUE(readout->TipShown());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("200.2 *C"));

    Leave();
    EXPECT_FALSE(readout->TipShown());
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
}

TEST_F(GraphReadoutWindow, LeavingBeforeTheDelayShowsNothing)
{
    MoveTo(QPoint(50, 10));
    Leave();
    // Three delays give a pending timer ample time to have fired if leaving had not stopped it.
    QTest::qWait(3 * GraphReadout::kInitialDelayMs);
    EXPECT_FALSE(readout->TipShown());
    EXPECT_FALSE(QToolTip::isVisible());
}

} // namespace
} // namespace kelvo::graph_test
