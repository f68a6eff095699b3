/*
 * Tests ApplyDialogColors on a small built dialog. The window and static texts take the scheme's
 * background and text colours, and edits and the combo's drop-down list take them through their
 * palettes. Push buttons keep their own look, and a kit label keeps the text colour it was given.
 * SetUp builds the dialog, sets that label's colour, applies the scheme and shows the dialog; each
 * test then checks grabbed pixels or palettes.
 */
#include "dialog_colors.h"

#include "dialog_builder.h"
#include "icon_button.h"
#include "label.h"
#include "widget_test_support.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <array>
#include <memory>

namespace kelvo::platform {
namespace {

// Background, text and label colours are far apart, so a blend score near 1 or 0 tells which one
// was drawn.
const QColor kBack(20, 40, 60);
const QColor kText(250, 250, 0);
const QColor kLabelRed(255, 0, 0);

constexpr std::array kColorControls = {
    ControlTemplate{201, ControlKind::Static, "Текст", 5, 5, 40, 8},
    ControlTemplate{202, ControlKind::Edit, "", 5, 20, 40, 12, ReadOnly | CenterText},
    ControlTemplate{203, ControlKind::PushButton, "Кнопка", 5, 40, 50, 14},
    ControlTemplate{204, ControlKind::Static, "Метка", 60, 5, 40, 8},
    ControlTemplate{205, ControlKind::ComboBox, "", 60, 20, 40, 60},
};
constexpr DialogTemplate kColorDialog{600, "Цвета", 120, 70, "MS Shell Dlg", 8, kColorControls};

class DialogColorsTest : public test::WidgetTest {
protected:
    void SetUp() override
    {
        // 204 is built as a kit label so it can carry its own text colour.
        BuildDialog(dialog.get(), kColorDialog, BuildOptions{{}, {204}, {}, {}});
        // The red is set before the scheme is applied; PushButtonsAndKitLabelsKeepTheirOwn shows
        // that applying the scheme does not replace it.
        Control<CLabel>(dialog.get(), 204)->SetTextColor(kLabelRed);
        ApplyDialogColors(dialog.get(), kBack, kText);
        test::ShowAndExpose(dialog.get());
    }

    std::unique_ptr<QWidget> dialog = std::make_unique<QWidget>();
};

TEST_F(DialogColorsTest, DialogAndTextsTakeTheScheme)
{
    const QImage window = test::Grab(dialog.get());
    // A pixel near the bottom-right corner lies beyond every control, so only the window
    // background shows there.
    EXPECT_EQ(window.pixelColor(window.width() - 2, window.height() - 2), kBack);
    const QImage text = test::Grab(Control<QWidget>(dialog.get(), 201));
    EXPECT_GT(test::StrongestBlend(text, kBack, kText), 0.8);
}

TEST_F(DialogColorsTest, EditsAndListsTakeTheScheme)
{
    auto* edit = Control<QLineEdit>(dialog.get(), 202);
    edit->setText(QStringLiteral("25"));
    const QImage image = test::Grab(edit);
    // Three pixels down in the middle lies inside the edit's frame, where the scheme's background
    // must fill it.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 3), kBack);
    EXPECT_GT(test::StrongestBlend(image, kBack, kText), 0.8);
    const QPalette list = Control<QComboBox>(dialog.get(), 205)->view()->palette();
    EXPECT_EQ(list.color(QPalette::Base), kBack);
    EXPECT_EQ(list.color(QPalette::Text), kText);
}

TEST_F(DialogColorsTest, PushButtonsAndKitLabelsKeepTheirOwn)
{
    const QImage button = test::Grab(Control<QWidget>(dialog.get(), 203));
    EXPECT_NE(button.pixelColor(button.width() / 2, 3), kBack);
    // The button's own background is sampled, and its text must be nearly free of the scheme's
    // text colour.
    EXPECT_LT(test::StrongestBlend(button, button.pixelColor(button.width() / 2, 3), kText), 0.3);
    const QImage label = test::Grab(Control<QWidget>(dialog.get(), 204));
    EXPECT_GT(test::StrongestBlend(label, kBack, kLabelRed), 0.8);
    EXPECT_LT(test::StrongestBlend(label, kBack, kText), 0.3);
}

} // namespace
} // namespace kelvo::platform
