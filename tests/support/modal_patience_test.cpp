// A dialog that nobody answers: the run ends within the patience, as a failure that names it.
#include "modal_patience.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

// Short enough that each run ends quickly, and ten times it bounds how late the close may come in
// the first test.
constexpr std::chrono::milliseconds kShortPatience{300};

class ModalPatienceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps references to argc and argv for its whole life, so they and the
        // application are statics. The application is made once, on the first call, and outlives
        // every test of the suite.
        static int argc = 1;
        static char name[] = "kelvo_modal_patience_test";
        static char* argv[] = {name, nullptr};
        // The offscreen platform lets dialogs open without a display. A platform already chosen in
        // the environment is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication application(argc, argv);
    }
};

// The statements of EXPECT_NONFATAL_FAILURE may not touch the test's locals.
int result = -1;
qint64 elapsedMs = 0;

void RunUnansweredDialog()
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Никто не ответит"));
    // Declared after the dialog, so it is destroyed first and its timer stops before the dialog
    // goes.
    const ModalPatience patience(kShortPatience);
    QElapsedTimer clock;
    clock.start();
    result = dialog.exec();
    elapsedMs = clock.elapsed();
}

void RunTwoUnansweredBoxes()
{
    const ModalPatience patience(kShortPatience);
    QMessageBox first(QMessageBox::Warning, QStringLiteral("Первый"), QStringLiteral("text"));
    QMessageBox second(QMessageBox::Warning, QStringLiteral("Второй"), QStringLiteral("text"));
    // The first box blocks until the watcher closes it, and only then does the second open. So the
    // second gets a full patience of its own and a failure of its own.
    first.exec();
    result = second.exec();
}

TEST_F(ModalPatienceTest, AnUnansweredDialogIsAFailureAndIsClosed)
{
    EXPECT_NONFATAL_FAILURE(RunUnansweredDialog(), "QDialog \"Никто не ответит\"");
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_GE(elapsedMs, kShortPatience.count());
    EXPECT_LT(elapsedMs, 10 * kShortPatience.count());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ModalPatienceTest, EachModalThatOverstaysIsClosed)
{
    ::testing::TestPartResultArray failures;
    {
        // Collects the failures instead of letting them fail this test, so their count and their
        // order can be checked. EXPECT_NONFATAL_FAILURE would expect exactly one.
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        RunTwoUnansweredBoxes();
    }
    ASSERT_EQ(failures.size(), 2);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("QMessageBox \"Первый\""), std::string::npos);
    EXPECT_NE(std::string(failures.GetTestPartResult(1).message()).find("QMessageBox \"Второй\""), std::string::npos);
    EXPECT_EQ(result, QMessageBox::Rejected);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ModalPatienceTest, AModalAnsweredInTimeIsLeftAlone)
{
    QDialog dialog;
    const ModalPatience patience(kShortPatience);
    // Accepting at 50 ms, well inside the 300 ms patience, checks that the watcher lets an
    // answered dialog end by itself.
    QTimer::singleShot(50, &dialog, &QDialog::accept);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(patience.Closed(), 0);
}

} // namespace
} // namespace kelvo::test
