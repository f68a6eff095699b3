// A sample dialog with every control kind, icon buttons and turned labels, saved as PNG files
// in $KELVO_SHOT_DIR for a person to look at. The test itself checks only that the files
// are written and hold the whole dialog.
#include "color_ref.h"
#include "dialog_builder.h"
#include "dialog_colors.h"
#include "icon_button.h"
#include "label.h"
#include "screenshot.h"
#include "widget_test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QDialog>
#include <QPainter>
#include <QTest>

#include <array>
#include <memory>

namespace kelvo::platform {
namespace {

// Picture numbers passed to the pictures callback and to Drawn, 1 to 5 in order.
enum : int {
    kLampOff = 1,
    kLampOn,
    kCross,
    kScreen,
    kGauge,
};

// The ids that SetUp later looks up appear here: 1041, 1014, 1015, 1040 and 1048 become toggles
// with pictures, 1026, 1083 and 1000 push buttons with pictures, and 1064 to 1067, 1084 and 1114
// labels; kNoId marks controls that no code looks up.
constexpr std::array kSampleControls = {
    ControlTemplate{kNoId, ControlKind::GroupBox, "Температурные пороги", 7, 7, 195, 132, CenterTitle},
    ControlTemplate{kNoId, ControlKind::IconStatic, "", 27, 20, 20, 20, StyleNone, kGauge},
    ControlTemplate{kNoId, ControlKind::Static, "Температура включения", 72, 26, 47, 18, CenterText},
    ControlTemplate{kNoId, ControlKind::Static, "Дифференциал отключения", 136, 26, 54, 18, CenterText},
    ControlTemplate{kNoId, ControlKind::Static, "Расцепление:", 21, 50, 47, 8},
    ControlTemplate{kNoId, ControlKind::Static, "Вентиляция:", 21, 82, 44, 8},
    ControlTemplate{1001, ControlKind::Edit, "85", 72, 49, 32, 12, ReadOnly | CenterText | AutoHScroll | Border},
    ControlTemplate{1003, ControlKind::Edit, "-40", 72, 81, 32, 12, ReadOnly | CenterText | AutoHScroll | Border},
    ControlTemplate{1007, ControlKind::PushButton, "...", 105, 49, 17, 12, Disabled},
    ControlTemplate{1009, ControlKind::PushButton, "...", 105, 81, 17, 12},
    ControlTemplate{kNoId, ControlKind::EtchedLine, "", 130, 36, 1, 58},
    ControlTemplate{1041, ControlKind::CheckBox, "Контроль вентиляции", 18, 100, 89, 10},
    ControlTemplate{kNoId, ControlKind::EtchedLine, "", 113, 105, 83, 1},
    ControlTemplate{1103, ControlKind::RadioButton, "канал 1,2,3", 18, 118, 55, 10, Group},
    ControlTemplate{1104, ControlKind::RadioButton, "канал 1,2,3,4", 80, 118, 62, 10},
    ControlTemplate{1105, ControlKind::RadioButton, "канал 4", 149, 118, 42, 10},
    ControlTemplate{kNoId, ControlKind::GroupBox, "Состояние Аварий", 208, 7, 150, 132, CenterTitle},
    ControlTemplate{1064, ControlKind::Static, "РАСЦЕПЛ.", 220, 20, 11, 60, EndEllipsis},
    ControlTemplate{1065, ControlKind::Static, "ТРЕВОГА", 242, 20, 11, 60, EndEllipsis},
    ControlTemplate{1066, ControlKind::Static, "ВЕНТИЛЯЦ.", 264, 20, 11, 60, EndEllipsis},
    ControlTemplate{1067, ControlKind::Static, "ЗВУК", 286, 20, 11, 60, EndEllipsis},
    ControlTemplate{1014, ControlKind::CheckBox, "Датчик 1:", 219, 90, 48, 10},
    ControlTemplate{1015, ControlKind::CheckBox, "Датчик 2:", 219, 104, 48, 10},
    ControlTemplate{1040, ControlKind::PushLikeCheckBox, "", 310, 40, 22, 18},
    ControlTemplate{1048, ControlKind::PushLikeCheckBox, "", 310, 62, 22, 18},
    ControlTemplate{kNoId, ControlKind::Static, "Очень длинная строка с многоточием в конце", 276, 120, 70, 8,
                    EndEllipsis},
    ControlTemplate{1090, ControlKind::ComboBox, "", 276, 90, 47, 74},
    ControlTemplate{kNoId, ControlKind::Picture, "", 366, 10, 50, 34, StyleNone, kScreen},
    ControlTemplate{1114, ControlKind::Static, "Kelvo", 366, 50, 90, 28, CenterText},
    ControlTemplate{kNoId, ControlKind::EtchedLine, "", 7, 145, 450, 1},
    ControlTemplate{1084, ControlKind::Static, "12 : 34 : 56, 01 : 02 : 26", 8, 156, 137, 14,
                    CenterText | CenterVertical},
    ControlTemplate{1026, ControlKind::DefPushButton, "Подключиться", 154, 152, 77, 22},
    ControlTemplate{1083, ControlKind::PushButton, "Сбросить", 240, 152, 77, 22},
    ControlTemplate{1000, ControlKind::PushButton, "Закрыть", 326, 152, 77, 22},
    ControlTemplate{1, ControlKind::PushButton, "OK", 410, 152, 45, 22},
};

// Built into the fixture's dialog by SetUp before every test; the about layout is built only by
// its own test.
constexpr DialogTemplate kSampleDialog{102, "Цифровое Температурное Реле Kelvo", 464, 180, "MS Shell Dlg", 8, kSampleControls};

// The about box's layout, to see its large title fit.
constexpr std::array kAboutControls = {
    ControlTemplate{kNoId, ControlKind::Picture, "", 7, 7, 97, 58, StyleNone, kScreen},
    ControlTemplate{1114, ControlKind::Static, "Цифровое Температурное Реле\nKelvo", 113, 4, 201, 28, CenterText},
    ControlTemplate{kNoId, ControlKind::Static, "Программа управления и контроля состояния Kelvo", 114, 34, 198, 11,
                    CenterText},
    ControlTemplate{kNoId, ControlKind::Static, "Kelvo Версия 2.0", 118, 53, 188, 8, CenterText},
    ControlTemplate{kNoId, ControlKind::EtchedLine, "", 7, 69, 305, 1},
    ControlTemplate{1007, ControlKind::PushButton, "Справка", 133, 75, 65, 16},
    ControlTemplate{1, ControlKind::DefPushButton, "OK", 236, 75, 65, 16},
};
constexpr DialogTemplate kAbout{100, "О программе Kelvo", 319, 97, "MS Shell Dlg", 8, kAboutControls};

// Draws the numbered picture into a square transparent pixmap inset by one pixel; any number
// without its own case, kGauge among them, falls to the default yellow disc with a line from the
// centre to a corner.
QPixmap Drawn(int picture, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, 1, size - 2, size - 2);
    switch (picture) {
    case kLampOff:
    case kLampOn:
        painter.setBrush(picture == kLampOn ? QColor(60, 240, 60) : QColor(20, 90, 20));
        painter.drawEllipse(box);
        break;
    case kCross:
        // The pen width scales with size: 24 / 5 = 4.8 pixels for the 24-pixel button pictures.
        painter.setPen(QPen(QColor(210, 30, 30), size / 5.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(box.topLeft() + QPointF(3, 3), box.bottomRight() - QPointF(3, 3));
        painter.drawLine(box.topRight() + QPointF(-3, 3), box.bottomLeft() + QPointF(3, -3));
        break;
    case kScreen:
        painter.setBrush(QColor(40, 90, 170));
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -6), 3, 3);
        break;
    default:
        painter.setBrush(QColor(230, 200, 60));
        painter.drawEllipse(box);
        painter.drawLine(box.center(), box.topRight());
        break;
    }
    return pixmap;
}

class SampleDialogScreenshotTest : public test::WidgetTest {
protected:
    void SetUp() override
    {
        BuildOptions options;
        options.iconButtons = {1041, 1014, 1015, 1040, 1048, 1026, 1083, 1000};
        options.labels = {1064, 1065, 1066, 1067, 1084, 1114};
        // Requested pictures are kept square by taking the smaller side, and are capped at 32
        // pixels.
        options.pictures = [](int picture, QSize pixels) {
            return Drawn(picture, std::min({pixels.width(), pixels.height(), 32}));
        };
        BuildDialog(dialog.get(), kSampleDialog, options);
        ApplyDialogColors(dialog.get(), FromColorRef(0x00EDE9EB), FromColorRef(0x00000000));

        // Check boxes get two drawn lamps, while the other icon buttons get one picture and a
        // CIconButton::Copy value naming the second picture made from it.
        for (int id : {1041, 1014, 1015})
            SetUpButton(id, Drawn(kLampOn, 16), Drawn(kLampOff, 16));
        for (int id : {1040, 1048})
            SetUpButton(id, Drawn(kScreen, 24), CIconButton::Copy::Grey);
        for (int id : {1026, 1083, 1000})
            SetUpButton(id, Drawn(kCross, 24), CIconButton::Copy::Darker);
        Control<CIconButton>(dialog.get(), 1083)->SetPictureRight(true);
        // 1014 and 1040 start checked, so the shots show each kind in both states next to 1015 and
        // 1048.
        Control<CIconButton>(dialog.get(), 1014)->SetCheck(1);
        Control<CIconButton>(dialog.get(), 1040)->SetCheck(1);

        const std::array<std::pair<int, std::uint32_t>, 4> headings = {
            {{1064, 0x000000FF}, {1065, 0x00139BD1}, {1066, 0x002C7308}, {1067, 0x00FF0000}}};
        // The four headings each get their own colour, bold and turned text, to fit the tall,
        // narrow rectangles of 1064 to 1067.
        for (const auto& [id, color] : headings) {
            auto* label = Control<CLabel>(dialog.get(), id);
            label->SetTextColor(FromColorRef(color));
            label->SetBold(true);
            label->SetRotated(true);
        }
        auto* clock = Control<CLabel>(dialog.get(), 1084);
        clock->SetTextColor(FromColorRef(0x00FF0000));
        clock->SetBold(true);
        auto* title = Control<CLabel>(dialog.get(), 1114);
        title->SetTextColor(FromColorRef(0x00FF0000));
        title->SetBold(true);
        title->SetFontSize(13);
        test::ShowAndExpose(dialog.get());
    }

    // Second is either another QPixmap or a CIconButton::Copy, whichever SetPictures overload
    // fits; DrawTransparent follows because the colours were already applied in SetUp.
    template <class Second>
    void SetUpButton(int id, const QPixmap& first, Second second)
    {
        auto* button = Control<CIconButton>(dialog.get(), id);
        button->SetPictures(first, second);
        button->DrawTransparent();
    }

    void Save(const QString& name, QWidget* widget)
    {
        // KELVO_SHOT_DIR when set, for a person to look at; else a directory of the test's own.
        const QString chosen = qEnvironmentVariable("KELVO_SHOT_DIR");
        // shots is a QTemporaryDir, which removes its directory with the fixture, so without
        // KELVO_SHOT_DIR nothing stays behind.
        const QString directory = chosen.isEmpty() ? shots.path() : chosen;
        QDir().mkpath(directory);
        const QString path = QStringLiteral("%1/platform-%2.png").arg(directory, name);
        ASSERT_TRUE(SaveScreenshot(widget, path));
        const QImage saved(path);
        // Reloaded from disk, the file must be the widget's logical size times its device pixel
        // ratio, so a 400x300 widget at ratio 2 gives 800x600.
        EXPECT_EQ(saved.size(), widget->size() * widget->devicePixelRatio());
    }

    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    QTemporaryDir shots;
};

TEST_F(SampleDialogScreenshotTest, SavesTheAboutLayout)
{
    QDialog about;
    BuildOptions options;
    options.labels = {1114};
    // Unlike SetUp, this callback does not cap pictures at 32 pixels.
    options.pictures = [](int picture, QSize pixels) { return Drawn(picture, std::min(pixels.width(), pixels.height())); };
    BuildDialog(&about, kAbout, options);
    ApplyDialogColors(&about, FromColorRef(0x00EDE9EB), FromColorRef(0x00000000));
    auto* title = Control<CLabel>(&about, 1114);
    title->SetTextColor(FromColorRef(0x00FF0000));
    title->SetBold(true);
    title->SetFontSize(13);
    test::ShowAndExpose(&about);
    Save(QStringLiteral("about"), &about);
}

TEST_F(SampleDialogScreenshotTest, SavesTheSampleDialogInItsStates)
{
    Save(QStringLiteral("sample"), dialog.get());

    auto* close = Control<CIconButton>(dialog.get(), 1000);
    QTest::mouseMove(close, close->rect().center());
    // Waits until Qt counts the pointer as over the button, so the hover picture is drawn before
    // the shot.
    ASSERT_TRUE(test::WaitFor([&] { return close->underMouse(); }));
    Save(QStringLiteral("sample-hover"), dialog.get());

    for (int id : {1041, 1014, 1015, 1040, 1048, 1083})
        Control<QWidget>(dialog.get(), id)->setEnabled(false);
    Save(QStringLiteral("sample-disabled"), dialog.get());

    ApplyDialogColors(dialog.get(), FromColorRef(0x00503020), FromColorRef(0x00FFFFFF));
    // Each icon button keeps its old background copy until DrawTransparent is called again, so
    // every one retakes it after the new scheme.
    for (CIconButton* button : dialog->findChildren<CIconButton*>())
        button->DrawTransparent();
    Save(QStringLiteral("sample-dark"), dialog.get());
}

} // namespace
} // namespace kelvo::platform
