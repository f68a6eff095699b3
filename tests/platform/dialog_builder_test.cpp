/*
 * Tests BuildDialog, which turns a constant dialog template laid out in dialog units into child
 * widgets of a QDialog. The tests cover the caption, font and fixed size, one widget per control
 * kind placed at its converted rectangle, styles, picture requests, radio groups and the default
 * button. They also cover the options that swap in icon buttons, kit labels or a caller's own
 * widget. Each test first calls Build, which installs a pictures callback that records every
 * request, runs BuildDialog on the fixture's dialog and keeps the base units it returns. Control
 * and ControlId then find widgets by template id.
 */
#include "dialog_builder.h"

#include "elided_label.h"
#include "icon_button.h"
#include "label.h"
#include "widget_test_support.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <stdexcept>
#include <memory>

namespace kelvo::platform {
namespace {

// Picture numbers that go through the template to the pictures callback; the tests only check that
// they come back unchanged with the control's pixel size.
constexpr int kPictureIcon = 7;
constexpr int kPictureBitmap = 8;

// One control of every kind, two radio groups with a push button between them.
constexpr std::array kControls = {
    ControlTemplate{100, ControlKind::GroupBox, "Группа", 7, 7, 150, 80, CenterTitle},
    ControlTemplate{101, ControlKind::Static, "Левый текст", 12, 20, 60, 16},
    ControlTemplate{102, ControlKind::Static, "Центр", 12, 38, 60, 8, CenterText},
    ControlTemplate{103, ControlKind::Static, "Очень длинный текст без переноса", 12, 48, 40, 8, EndEllipsis},
    ControlTemplate{104, ControlKind::IconStatic, "", 80, 20, 20, 20, StyleNone, kPictureIcon},
    ControlTemplate{kNoId, ControlKind::EtchedLine, "", 12, 60, 100, 1},
    ControlTemplate{kNoId, ControlKind::EtchedLine, "", 120, 20, 1, 40},
    ControlTemplate{105, ControlKind::Edit, "12", 12, 64, 40, 12, ReadOnly | CenterText},
    ControlTemplate{106, ControlKind::Edit, "", 60, 64, 40, 12, Disabled},
    ControlTemplate{107, ControlKind::PushButton, "Кнопка", 12, 90, 50, 14, Disabled},
    ControlTemplate{108, ControlKind::DefPushButton, "OK", 70, 90, 50, 14},
    ControlTemplate{109, ControlKind::CheckBox, "Флажок", 12, 108, 60, 10},
    ControlTemplate{110, ControlKind::PushLikeCheckBox, "Тумблер", 80, 106, 40, 14},
    ControlTemplate{111, ControlKind::RadioButton, "Один", 12, 124, 40, 10, Group},
    ControlTemplate{112, ControlKind::RadioButton, "Два", 55, 124, 40, 10},
    ControlTemplate{113, ControlKind::PushButton, "Между", 100, 124, 40, 12},
    ControlTemplate{114, ControlKind::RadioButton, "Три", 145, 124, 40, 10},
    ControlTemplate{115, ControlKind::RadioButton, "Другой", 12, 140, 40, 10, Group},
    ControlTemplate{116, ControlKind::RadioButton, "Ещё", 55, 140, 40, 10},
    ControlTemplate{117, ControlKind::Picture, "", 165, 20, 40, 30, StyleNone, kPictureBitmap},
    ControlTemplate{118, ControlKind::ComboBox, "", 165, 60, 47, 74},
};

// Id 500, caption, a client of 220 x 160 dialog units, and the face and point size that DialogFont
// turns into the 7 x 13 base units every geometry check below relies on.
constexpr DialogTemplate kDialog{500, "Проба", 220, 160, "MS Shell Dlg", 8, kControls};

// Throws instead of returning a default, so a mistyped id fails the test instead of comparing
// against nothing.
const ControlTemplate& TemplateOf(int id)
{
    for (const ControlTemplate& control : kControls) {
        if (control.id == id)
            return control;
    }
    throw std::logic_error("no such control");
}

class DialogBuilderTest : public test::WidgetTest {
protected:
    // Options are taken by value so the pictures callback can be set here; any pictures callback a
    // caller put in is replaced.
    void Build(BuildOptions options = {})
    {
        // Records each request in order and always answers with a 16 x 16 red picture, whatever
        // size was asked for.
        options.pictures = [this](int picture, QSize pixels) {
            requested.push_back({picture, pixels});
            return test::SolidPicture(QSize(16, 16), Qt::red);
        };
        // The returned base units are kept for the geometry checks, which convert template
        // rectangles with them.
        base = BuildDialog(dialog.get(), kDialog, options);
    }

    // The widgets BuildDialog makes are Qt children of this dialog, so they are deleted with it.
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    DialogBaseUnits base;
    std::vector<std::pair<int, QSize>> requested;
};

TEST_F(DialogBuilderTest, DialogTakesCaptionFontAndFixedClientSize)
{
    Build();
    // An 8 point face comes out as 11 pixels (checked below), and that font measures 7 x 13;
    // BaseUnitsOfDialog must give the same units back later from the dialog alone.
    EXPECT_EQ(base, (DialogBaseUnits{7, 13}));
    EXPECT_EQ(BaseUnitsOfDialog(dialog.get()), base);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Проба"));
    EXPECT_EQ(dialog->font().pixelSize(), 11);
    EXPECT_EQ(dialog->size(), QSize(385, 260)); // 220 * 7 / 4, 160 * 13 / 8
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
}

TEST_F(DialogBuilderTest, ControlsSitAtTheirRectanglesAndAreFoundById)
{
    Build();
    for (const ControlTemplate& control : kControls) {
        // Controls without an id cannot be looked up, and the combo box is skipped because its
        // height differs from the template by design (see
        // DropDownListKeepsItsWidthAndOpensDownwards).
        if (control.id == kNoId || control.kind == ControlKind::ComboBox)
            continue;
        SCOPED_TRACE(control.id);
        auto* widget = Control<QWidget>(dialog.get(), control.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), dialog.get());
        EXPECT_EQ(ControlId(widget), control.id);
        EXPECT_EQ(widget->geometry(), ToPixels(QRect(control.x, control.y, control.width, control.height), base));
    }
    // A few by hand: (12, 20, 60, 16) and (165, 20, 40, 30) units with units of 7 x 13 pixels.
    EXPECT_EQ(Control<QWidget>(dialog.get(), 101)->geometry(), QRect(21, 33, 105, 26));
    // 117 worked through: 165 * 7 / 4 = 288.75 gives 289, 20 * 13 / 8 = 32.5 rounds away from zero
    // to 33, 40 * 7 / 4 = 70, and 30 * 13 / 8 = 48.75 gives 49.
    EXPECT_EQ(Control<QWidget>(dialog.get(), 117)->geometry(), QRect(289, 33, 70, 49));
    // An unknown id gives nullptr, and a widget without the id property reads as kNoId.
    EXPECT_EQ(Control<QWidget>(dialog.get(), 999), nullptr);
    EXPECT_EQ(ControlId(dialog.get()), kNoId);
}

TEST_F(DialogBuilderTest, EachKindBecomesItsWidget)
{
    Build();
    const QDialog* d = dialog.get();
    EXPECT_NE(Control<QGroupBox>(d, 100), nullptr);
    EXPECT_NE(Control<QLabel>(d, 101), nullptr);
    EXPECT_NE(Control<ElidedLabel>(d, 103), nullptr);
    EXPECT_NE(Control<QLineEdit>(d, 105), nullptr);
    EXPECT_NE(Control<QPushButton>(d, 107), nullptr);
    EXPECT_NE(Control<QCheckBox>(d, 109), nullptr);
    ASSERT_NE(Control<QPushButton>(d, 110), nullptr);
    EXPECT_TRUE(Control<QPushButton>(d, 110)->isCheckable());
    EXPECT_NE(Control<QRadioButton>(d, 111), nullptr);
    EXPECT_NE(Control<QComboBox>(d, 118), nullptr);

    std::vector<QFrame::Shape> lines;
    for (QFrame* frame : dialog->findChildren<QFrame*>()) {
        // findChildren also returns labels and other frames; only frames whose id property is set
        // but reads kNoId are the two etched lines, so checking isValid keeps frames with no
        // property out.
        if (ControlId(frame) == kNoId && frame->property(kControlIdProperty).isValid()) {
            EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
            lines.push_back(frame->frameShape());
        }
    }
    // The 100 x 1 line comes first in the template and the 1 x 40 line second, and both must be
    // sunken.
    EXPECT_EQ(lines, (std::vector<QFrame::Shape>{QFrame::HLine, QFrame::VLine}));
}

TEST_F(DialogBuilderTest, StylesAreApplied)
{
    Build();
    const QDialog* d = dialog.get();
    EXPECT_EQ(Control<QGroupBox>(d, 100)->alignment(), Qt::AlignHCenter);
    // A plain static is left and top aligned and wraps its words.
    EXPECT_EQ(Control<QLabel>(d, 101)->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_TRUE(Control<QLabel>(d, 101)->wordWrap());
    EXPECT_EQ(Control<QLabel>(d, 102)->alignment(), Qt::AlignHCenter | Qt::AlignTop);

    auto* readOnly = Control<QLineEdit>(d, 105);
    EXPECT_TRUE(readOnly->isReadOnly());
    // Both flags of 105 take effect together: CenterText on an edit centres both ways, and
    // ReadOnly leaves the edit enabled.
    EXPECT_EQ(readOnly->alignment(), Qt::AlignCenter);
    EXPECT_EQ(readOnly->text(), QStringLiteral("12"));
    EXPECT_TRUE(readOnly->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(d, 106)->isEnabled());
    // Disabled and ReadOnly are independent: 106 is disabled but not read-only.
    EXPECT_FALSE(Control<QLineEdit>(d, 106)->isReadOnly());
    EXPECT_FALSE(Control<QPushButton>(d, 107)->isEnabled());
    EXPECT_EQ(Control<QPushButton>(d, 107)->text(), QStringLiteral("Кнопка"));
}

TEST_F(DialogBuilderTest, EndEllipsisCutsTheTextWithDots)
{
    Build();
    auto* label = Control<QLabel>(dialog.get(), 103);
    const QImage image = test::Grab(label);
    // The bottom-left pixel is taken as background; the ink test is allowed a slack of half the
    // width of the ellipsis character U+2026.
    const QColor background = image.pixelColor(0, image.height() - 1);
    EXPECT_TRUE(test::InkEndsWithDots(image, background, label->fontMetrics().horizontalAdvance(QChar(0x2026)) / 2));
}

TEST_F(DialogBuilderTest, PicturesAreAskedAtTheControlSize)
{
    Build();
    // Asked in template order at the control's pixel size: the icon's 20 x 20 units become 35 x 33
    // (32.5 rounds to 33), and the bitmap's 40 x 30 units become 70 x 49.
    const std::vector<std::pair<int, QSize>> expected = {{kPictureIcon, QSize(35, 33)}, {kPictureBitmap, QSize(70, 49)}};
    EXPECT_EQ(requested, expected);
    EXPECT_FALSE(Control<QLabel>(dialog.get(), 104)->pixmap().isNull());
    // The icon static shows the returned pixmap centred, even though its size differs from the
    // size asked for.
    EXPECT_EQ(Control<QLabel>(dialog.get(), 104)->alignment(), Qt::AlignCenter);
}

TEST_F(DialogBuilderTest, DropDownListKeepsItsWidthAndOpensDownwards)
{
    Build();
    auto* combo = Control<QComboBox>(dialog.get(), 118);
    const QRect template_ = ToPixels(QRect(165, 60, 47, 74), base);
    EXPECT_EQ(combo->geometry().topLeft(), template_.topLeft());
    EXPECT_EQ(combo->width(), template_.width());
    // The template height, 74 units or 120 pixels, covers the open list, so the closed combo is
    // shorter while keeping its position and width.
    EXPECT_LT(combo->height(), template_.height());
    EXPECT_GE(combo->maxVisibleItems(), 1);
}

TEST_F(DialogBuilderTest, RadioButtonsAreExclusiveWithinTheirGroup)
{
    Build();
    test::ShowAndExpose(dialog.get());
    auto radio = [this](int id) { return Control<QRadioButton>(dialog.get(), id); };

    QTest::mouseClick(radio(111), Qt::LeftButton);
    EXPECT_TRUE(radio(111)->isChecked());
    // 114 belongs to the first group although a push button lies between.
    QTest::mouseClick(radio(114), Qt::LeftButton);
    EXPECT_FALSE(radio(111)->isChecked());
    EXPECT_TRUE(radio(114)->isChecked());
    // 115 carries Group and so starts a second group; checking it leaves 114 in the first group
    // checked.
    QTest::mouseClick(radio(115), Qt::LeftButton);
    EXPECT_TRUE(radio(114)->isChecked());
    EXPECT_TRUE(radio(115)->isChecked());

    // A program may clear a group, which the user cannot.
    SetButtonChecked(radio(114), false);
    EXPECT_FALSE(radio(111)->isChecked());
    EXPECT_FALSE(radio(112)->isChecked());
    EXPECT_FALSE(radio(114)->isChecked());
    SetButtonChecked(radio(112), true);
    QTest::mouseClick(radio(111), Qt::LeftButton);
    // After a program has cleared the group and checked 112, a click on 111 still unchecks 112, so
    // exclusivity is kept.
    EXPECT_FALSE(radio(112)->isChecked());
}

TEST_F(DialogBuilderTest, EnterPressesTheDefaultButton)
{
    Build();
    auto* defaultButton = Control<QPushButton>(dialog.get(), 108);
    EXPECT_TRUE(defaultButton->isDefault());
    // Only a DefPushButton becomes default; a plain push button such as 113 does not.
    EXPECT_FALSE(Control<QPushButton>(dialog.get(), 113)->isDefault());
    QSignalSpy clicks(defaultButton, &QPushButton::clicked);
    // The dialog must be shown before the edit can take focus and get the key.
    test::ShowAndExpose(dialog.get());
    auto* edit = Control<QLineEdit>(dialog.get(), 105);
    edit->setFocus();
    // Return in a focused edit must click the default button exactly once.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 1);
}

// Pairs a template id with the icon button kind it should become.
struct KitCase {
    int id;
    CIconButton::Kind kind;
};

TEST_F(DialogBuilderTest, ChosenIdsBecomeIconButtonsOfTheirKindAndKitLabels)
{
    // The first list holds ids that become icon buttons, the second ids that become kit labels;
    // the remaining two members are left empty.
    Build(BuildOptions{{107, 108, 109, 110}, {101, 103}, {}, {}});
    for (const KitCase& c : {KitCase{107, CIconButton::Kind::PushButton}, KitCase{108, CIconButton::Kind::PushButton},
                             KitCase{109, CIconButton::Kind::CheckBox},
                             KitCase{110, CIconButton::Kind::PushLikeCheckBox}}) {
        SCOPED_TRACE(c.id);
        auto* button = Control<CIconButton>(dialog.get(), c.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->ButtonKind(), c.kind);
        // Template texts are UTF-8 with an explicit size, so they are converted with that size
        // before being compared.
        EXPECT_EQ(button->text(), QString::fromUtf8(TemplateOf(c.id).text.data(), qsizetype(TemplateOf(c.id).text.size())));
    }
    // The Disabled style still applies when the control becomes an icon button.
    EXPECT_FALSE(Control<CIconButton>(dialog.get(), 107)->isEnabled());
    ASSERT_NE(Control<CLabel>(dialog.get(), 101), nullptr);
    EXPECT_EQ(Control<CLabel>(dialog.get(), 101)->text(), QStringLiteral("Левый текст"));
    EXPECT_NE(Control<CLabel>(dialog.get(), 103), nullptr);
    // 102 is not in the kit list and so stays an ordinary label; asking for it as CLabel gives
    // nullptr.
    EXPECT_EQ(Control<CLabel>(dialog.get(), 102), nullptr);
}

TEST_F(DialogBuilderTest, FactoryMakesTheControlsItWants)
{
    QWidget* made = nullptr;
    BuildOptions options;
    // Returning nullptr lets the builder make its usual widget; a non-null widget is used in its
    // place.
    options.factory = [&made](const ControlTemplate& control, QWidget* parent) -> QWidget* {
        if (control.id != 117)
            return nullptr;
        made = new QWidget(parent);
        return made;
    };
    Build(options);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Control<QWidget>(dialog.get(), 117), made);
    // The builder still places a factory-made widget at its template rectangle.
    EXPECT_EQ(made->geometry(), ToPixels(QRect(165, 20, 40, 30), base));
    EXPECT_NE(Control<QLineEdit>(dialog.get(), 105), nullptr);
}

TEST_F(DialogBuilderTest, ControlsAddedToAShownDialogAreVisible)
{
    test::ShowAndExpose(dialog.get());
    Build();
    // Qt leaves a child created under an already shown parent hidden until it is shown, so this
    // checks that the builder shows each control.
    EXPECT_TRUE(Control<QLineEdit>(dialog.get(), 105)->isVisible());
}

} // namespace
} // namespace kelvo::platform
