// The value input dialog with real key presses: what it accepts, what it refuses at once, how it
// ends, and where it opens. Also the reading rule it shares with the main window.
#include "input_dlg.h"

#include "dialog_builder.h"
#include "input_dialog_ids.h"
#include "integer_text.h"
#include "ui_test_support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace kelvo::test {
namespace {

using namespace input_dlg;

// number is nullopt where no integer can be read at the start of the text.
struct PrefixCase {
    const char* name;
    const char16_t* text;
    std::optional<int> number;
};

class IntegerPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(IntegerPrefixTest, ReadsWhatTheCLibraryReads)
{
    // Checks both functions on each text. ReadIntegerPrefix gives the optional, and IntegerOfText
    // gives the same number or 0. For example, "- 4" reads as nothing and so becomes 0, while
    // "99999999999" is held at the int maximum.
    EXPECT_EQ(ReadIntegerPrefix(GetParam().text), GetParam().number);
    EXPECT_EQ(IntegerOfText(GetParam().text), GetParam().number.value_or(0));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerPrefixTest,
    ::testing::Values(PrefixCase{"Plain", u"23", 23}, PrefixCase{"Negative", u"-12", -12},
                      PrefixCase{"Plus", u"+5", 5}, PrefixCase{"Blanks", u"  7", 7},
                      PrefixCase{"TabsAndNewlines", u"\t\n 9", 9}, PrefixCase{"TrailingLetters", u"12abc", 12},
                      PrefixCase{"Empty", u"", std::nullopt}, PrefixCase{"Letters", u"abc", std::nullopt},
                      PrefixCase{"SignAlone", u"-", std::nullopt}, PrefixCase{"BlankAfterSign", u"- 4", std::nullopt},
                      PrefixCase{"TwoSigns", u"+-4", std::nullopt}, PrefixCase{"LeadingZeros", u"007", 7},
                      PrefixCase{"AboveTheRange", u"99999999999", std::numeric_limits<int>::max()},
                      PrefixCase{"BelowTheRange", u"-99999999999", std::numeric_limits<int>::min()},
                      PrefixCase{"LowestInt", u"-2147483648", std::numeric_limits<int>::min()}),
    CaseName<PrefixCase>);

// Open shows a fixed 300 by 200 owner at 120, 90 and waits until it is exposed. It then shows the
// dialog and waits until it is active, so that key clicks reach its edit.
class InputDlgTest : public ::testing::Test {
protected:
    void Open(int initialValue)
    {
        owner.setFixedSize(300, 200);
        owner.move(120, 90);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        dialog = std::make_unique<CInputDlg>(initialValue, &owner);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        edit = platform::Control<QLineEdit>(dialog.get(), kValueEdit);
        done = platform::Control<QPushButton>(dialog.get(), kDoneButton);
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(done, nullptr);
    }

    // Requires some selection, so an empty text never counts as all selected.
    bool AllSelected() const { return edit->hasSelectedText() && edit->selectedText() == edit->text(); }

    // Declared before dialog, so dialog is destroyed first and never outlives its owner.
    QWidget owner;
    std::unique_ptr<CInputDlg> dialog;
    QLineEdit* edit = nullptr;
    QPushButton* done = nullptr;
};

TEST_F(InputDlgTest, OpensAtTheOwnersClientTopLeftWithTheNumberSelected)
{
    Open(-40);
    // The dialog's top left lands on the owner's client origin in screen coordinates, not on its
    // frame.
    EXPECT_EQ(dialog->geometry().topLeft(), owner.mapToGlobal(QPoint(0, 0)));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(edit->text(), QStringLiteral("-40"));
    EXPECT_EQ(dialog->focusWidget(), edit);
    EXPECT_TRUE(AllSelected());
    EXPECT_TRUE(done->isDefault());
}

TEST_F(InputDlgTest, InitialZeroIsShownAsZero)
{
    Open(0);
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
}

struct TypingCase {
    const char* name;
    std::function<void(QLineEdit*)> type;
    int value;
};

class InputTypingTest : public InputDlgTest, public ::testing::WithParamInterface<TypingCase> {};

// What is typed replaces the selected number; no step of the typing is refused.
TEST_P(InputTypingTest, AcceptedOnDoneWithItsLeadingInteger)
{
    Open(0);
    BoxAnswerer boxes;
    // The BoxAnswerer is created before typing, so any box shown during the typing is caught. An
    // empty list then shows that no step was refused.
    GetParam().type(edit);
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->GetValue(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InputTypingTest,
    ::testing::Values(TypingCase{"TrailingLetters", [](QLineEdit* e) { QTest::keyClicks(e, "12abc"); }, 12},
                      TypingCase{"TwoLeadingBlanks",
                                 [](QLineEdit* e) {
                                     // The digit goes first, because typed text replaces the
                                     // selected number. The blanks or sign then go in front of it,
                                     // so that no text along the way is only blanks or a lone
                                     // sign, which have no leading integer.
                                     QTest::keyClicks(e, "7");
                                     QTest::keyClick(e, Qt::Key_Home);
                                     QTest::keyClicks(e, "  ");
                                 },
                                 7},
                      TypingCase{"PlusSign",
                                 [](QLineEdit* e) {
                                     QTest::keyClicks(e, "5");
                                     QTest::keyClick(e, Qt::Key_Home);
                                     QTest::keyClicks(e, "+");
                                 },
                                 5},
                      TypingCase{"Negative",
                                 [](QLineEdit* e) {
                                     QTest::keyClicks(e, "5");
                                     QTest::keyClick(e, Qt::Key_Home);
                                     QTest::keyClicks(e, "-");
                                 },
                                 -5},
                      TypingCase{"Large", [](QLineEdit* e) { QTest::keyClicks(e, "70000"); }, 70000}),
    CaseName<TypingCase>);

TEST_F(InputDlgTest, EnterEndsTheModalRunWithOk)
{
    CInputDlg modal(3, &owner);
    // Runs once the dialog is shown inside exec. Return presses the default Done button, which
    // ends the run with Accepted.
    const auto watch = WhenShown<CInputDlg>([](CInputDlg* shown) {
        auto* field = platform::Control<QLineEdit>(shown, kValueEdit);
        QTest::keyClicks(field, "42");
        QTest::keyClick(field, Qt::Key_Return);
    });
    const ModalPatience patience;
    EXPECT_EQ(modal.exec(), QDialog::Accepted);
    EXPECT_EQ(modal.GetValue(), 42);
}

TEST_F(InputDlgTest, DeletingTheWholeTextIsRefusedAtOnce)
{
    Open(25);
    BoxAnswerer boxes;
    // Backspace removes the whole selected "25". The empty text is refused on the spot with one
    // warning box owned by the dialog, and the value stays 25.
    QTest::keyClick(edit, Qt::Key_Backspace);
    ASSERT_EQ(boxes.Boxes().size(), 1U);
    const SeenBox& box = boxes.Boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Enter an integer."));
    EXPECT_EQ(box.caption, QStringLiteral("Kelvo"));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.owner, dialog.get());
    EXPECT_EQ(dialog->GetValue(), 25);
    EXPECT_EQ(dialog->focusWidget(), edit);
}

TEST_F(InputDlgTest, LettersAreRefusedWhileTypedAndOnDone)
{
    Open(9);
    BoxAnswerer boxes;
    // Each letter is refused as it is typed. Every refusal leaves the text selected, so "c" is
    // what remains after three boxes.
    QTest::keyClicks(edit, "abc");
    // Each refused letter leaves the text selected, so the next one replaces it.
    EXPECT_EQ(boxes.Boxes().size(), 3U);
    EXPECT_EQ(edit->text(), QStringLiteral("c"));
    EXPECT_TRUE(AllSelected());

    // Done with "c" shows a fourth box and keeps the dialog open with the old value. The 8 typed
    // next replaces the selected "c" and is accepted.
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_EQ(boxes.Boxes().size(), 4U);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->GetValue(), 9);

    QTest::keyClicks(edit, "8");
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->GetValue(), 8);
}

TEST_F(InputDlgTest, EscapeAndCloseRequestsLeaveItOpen)
{
    Open(4);
    // Neither Escape, nor a close request, nor a direct accept() call hides the dialog.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
} // namespace kelvo::test
