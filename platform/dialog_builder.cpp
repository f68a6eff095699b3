/*
 * Turns a DialogTemplate into child widgets of a dialog. BuildDialog derives base units from the
 * template font, records them as dynamic properties and fixes the dialog's size. It then walks the
 * controls in order: it converts each rectangle to pixels, gets a widget from MakeControl (the
 * options' factory first, then a per-kind helper), places it, tags it with its id property and
 * object name, and passes it to RadioGroups. ControlId, Control and BaseUnitsOfDialog later read
 * those tags back, and SetButtonChecked lets a program uncheck buttons that exclusivity would
 * otherwise keep checked.
 */
#include "dialog_builder.h"

#include "elided_label.h"
#include "group_frame.h"
#include "icon_button.h"
#include "label.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace kelvo::platform {
namespace {

// Written by BuildDialog and read back by BaseUnitsOfDialog; the two must use the same names.
constexpr char kBaseUnitXProperty[] = "kelvoBaseUnitX";
constexpr char kBaseUnitYProperty[] = "kelvoBaseUnitY";

bool Has(unsigned style, ControlStyle bit)
{
    return (style & bit) != 0;
}

bool Contains(const std::vector<int>& ids, int id)
{
    // kNoId never matches, so a -1 in an id list cannot turn unaddressed controls into kit
    // widgets.
    return id != kNoId && std::find(ids.begin(), ids.end(), id) != ids.end();
}

QString TextOf(const ControlTemplate& control)
{
    // The text is a string_view with no terminator, so its size is passed explicitly.
    return QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
}

// A static's text starts at the top unless it is centred vertically, which also keeps it on one
// line; otherwise it wraps at word boundaries, as dialog statics do.
void ApplyStaticText(QLabel* label, const ControlTemplate& control)
{
    const unsigned style = control.style;
    const Qt::Alignment horizontal = Has(style, CenterText)  ? Qt::AlignHCenter
                                     : Has(style, RightText) ? Qt::AlignRight
                                                             : Qt::AlignLeft;
    const Qt::Alignment vertical = Has(style, CenterVertical) ? Qt::AlignVCenter : Qt::AlignTop;
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(horizontal | vertical);
    // Eliding needs a single line, so wrapping is off for EndEllipsis as well as for vertical
    // centring.
    label->setWordWrap(!Has(style, CenterVertical) && !Has(style, EndEllipsis));
    label->setText(TextOf(control));
}

void ApplyStaticFrame(QFrame* frame, unsigned style)
{
    // When several frame bits are set, Sunken wins over BlackFrame, and BlackFrame over Border.
    if (Has(style, Sunken)) {
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    } else if (Has(style, BlackFrame)) {
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        // The frame is black whatever colours the dialog gives its texts.
        QPalette palette = frame->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        frame->setPalette(palette);
    } else if (Has(style, Border)) {
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    }
}

QWidget* MakeStatic(const ControlTemplate& control, QWidget* dialog, const BuildOptions& options)
{
    QLabel* label = nullptr;
    // A listed id takes precedence over EndEllipsis; the CLabel is told about the ellipsis itself
    // instead of becoming an ElidedLabel.
    if (Contains(options.labels, control.id)) {
        auto* kitLabel = new CLabel(dialog);
        kitLabel->SetEndEllipsis(Has(control.style, EndEllipsis));
        label = kitLabel;
    } else if (Has(control.style, EndEllipsis)) {
        label = new ElidedLabel(dialog);
    } else {
        label = new QLabel(dialog);
    }
    ApplyStaticText(label, control);
    ApplyStaticFrame(label, control.style);
    return label;
}

QWidget* MakePictureLabel(const ControlTemplate& control, QWidget* dialog, const BuildOptions& options,
                          QSize pixels, Qt::Alignment alignment)
{
    auto* label = new QLabel(dialog);
    label->setAlignment(alignment);
    // Picture 0 means none, and the source is not asked; otherwise it is asked for the control's
    // pixel size.
    if (control.picture != 0 && options.pictures) {
        const QPixmap picture = options.pictures(control.picture, pixels);
        if (!picture.isNull())
            label->setPixmap(picture);
    }
    ApplyStaticFrame(label, control.style);
    return label;
}

QWidget* MakeEtchedLine(const ControlTemplate& control, QWidget* dialog)
{
    auto* line = new QFrame(dialog);
    // A square line counts as horizontal.
    line->setFrameShape(control.width >= control.height ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* MakeEdit(const ControlTemplate& control, QWidget* dialog)
{
    auto* edit = new QLineEdit(TextOf(control), dialog);
    edit->setReadOnly(Has(control.style, ReadOnly));
    // CenterText centres both ways; otherwise the text sits left and vertically centred.
    edit->setAlignment(Has(control.style, CenterText) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    return edit;
}

CIconButton::Kind IconButtonKind(ControlKind kind)
{
    switch (kind) {
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        return CIconButton::Kind::CheckBox;
    case ControlKind::PushLikeCheckBox:
        return CIconButton::Kind::PushLikeCheckBox;
    default:
        return CIconButton::Kind::PushButton;
    }
}

QWidget* MakeIconButton(const ControlTemplate& control, QWidget* dialog)
{
    auto* button = new CIconButton(IconButtonKind(control.kind), dialog);
    button->setText(TextOf(control));
    return button;
}

QWidget* MakeButton(const ControlTemplate& control, QWidget* dialog)
{
    switch (control.kind) {
    case ControlKind::CheckBox:
        return new QCheckBox(TextOf(control), dialog);
    case ControlKind::RadioButton:
        return new QRadioButton(TextOf(control), dialog);
    case ControlKind::PushLikeCheckBox: {
        auto* button = new QPushButton(TextOf(control), dialog);
        button->setCheckable(true);
        return button;
    }
    default: {
        auto* button = new QPushButton(TextOf(control), dialog);
        // Only DefPushButton becomes the dialog's default button; any other kind reaching here is
        // a plain push button.
        button->setDefault(control.kind == ControlKind::DefPushButton);
        return button;
    }
    }
}

// A drop-down list's template height is that of the opened list; the closed box keeps the
// height its style gives it.
QWidget* MakeComboBox(QWidget* dialog, QRect& pixels)
{
    auto* combo = new QComboBox(dialog);
    // The template rectangle is taken as the opened list. With 100 pixels, a 24-pixel size hint
    // and a font 16 high, the box gets 24 pixels and (100−24)/18 = 4 visible rows; the caller
    // places the box with the shortened rectangle.
    const int fieldHeight = std::min(pixels.height(), combo->sizeHint().height());
    const int rowHeight = std::max(1, combo->fontMetrics().height() + 2);
    combo->setMaxVisibleItems(std::max(1, (pixels.height() - fieldHeight) / rowHeight));
    pixels.setHeight(fieldHeight);
    return combo;
}

// TabStop, Notify and AutoHScroll need nothing here: Qt gives each class the keyboard focus
// the dialog editor's defaults give it, labels see the pointer anyway, and line edits always
// scroll.
QWidget* MakeControl(const ControlTemplate& control, QWidget* dialog, const BuildOptions& options,
                     QRect& pixels)
{
    // A factory's widget skips every adjustment below, including the drop-down height change to
    // `pixels`.
    if (options.factory) {
        if (QWidget* own = options.factory(control, dialog))
            return own;
    }
    switch (control.kind) {
    case ControlKind::GroupBox: {
        auto* group = new GroupFrame(TextOf(control), dialog);
        group->setAlignment(Has(control.style, CenterTitle) ? Qt::AlignHCenter : Qt::AlignLeft);
        return group;
    }
    case ControlKind::Static:
        return MakeStatic(control, dialog, options);
    case ControlKind::IconStatic:
        return MakePictureLabel(control, dialog, options, pixels.size(), Qt::AlignCenter);
    case ControlKind::Picture:
        return MakePictureLabel(control, dialog, options, pixels.size(), Qt::AlignLeft | Qt::AlignTop);
    case ControlKind::EtchedLine:
        return MakeEtchedLine(control, dialog);
    case ControlKind::Edit:
        return MakeEdit(control, dialog);
    case ControlKind::ComboBox:
        return MakeComboBox(dialog, pixels);
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::CheckBox:
    case ControlKind::PushLikeCheckBox:
    case ControlKind::RadioButton:
        if (Contains(options.iconButtons, control.id))
            return MakeIconButton(control, dialog);
        return MakeButton(control, dialog);
    }
    // Reached only for a kind value outside the enumeration; the empty widget spares the caller a
    // null check.
    return new QWidget(dialog);
}

// Radio buttons are exclusive within their group: a group runs from a control with the Group
// style up to the next one, whatever kinds lie between.
class RadioGroups {
public:
    explicit RadioGroups(QWidget* owner) : dialog(owner) {}

    void Next(const ControlTemplate& control, QWidget* widget)
    {
        // A Group bit on any control, radio or not, closes the current group.
        if (Has(control.style, Group))
            current = nullptr;
        auto* radio = qobject_cast<QRadioButton*>(widget);
        // A widget that is a QRadioButton but whose template kind is something else (from a
        // factory, say) stays out of every group.
        if (radio == nullptr || control.kind != ControlKind::RadioButton)
            return;
        if (current == nullptr) {
            // Parented to the dialog, so the group lives as long as the buttons it governs.
            current = new QButtonGroup(dialog);
            current->setExclusive(true);
        }
        // All controls share the dialog as parent, and Qt's auto-exclusivity would join every
        // radio button there into one set; the button group alone decides instead.
        radio->setAutoExclusive(false);
        // An id of kNoId (−1) lets QButtonGroup pick an id itself.
        current->addButton(radio, control.id);
    }

private:
    QWidget* dialog;
    QButtonGroup* current = nullptr;
};

} // namespace

DialogBaseUnits BuildDialog(QWidget* dialog, const DialogTemplate& dialogTemplate, const BuildOptions& options)
{
    const QFont font = DialogFont(dialogTemplate.fontFace, dialogTemplate.fontPoints);
    const DialogBaseUnits base = BaseUnitsOf(font);
    dialog->setFont(font);
    dialog->setProperty(kBaseUnitXProperty, base.x);
    dialog->setProperty(kBaseUnitYProperty, base.y);
    dialog->setWindowTitle(QString::fromUtf8(dialogTemplate.caption.data(),
                                             static_cast<qsizetype>(dialogTemplate.caption.size())));
    dialog->setFixedSize(ToPixels(QSize(dialogTemplate.width, dialogTemplate.height), base));

    RadioGroups radios(dialog);
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QRect pixels = ToPixels(QRect(control.x, control.y, control.width, control.height), base);
        QWidget* widget = MakeControl(control, dialog, options, pixels);
        // A factory may return a widget parented elsewhere; reparenting hides it, which the show
        // further down undoes.
        if (widget->parentWidget() != dialog)
            widget->setParent(dialog);
        widget->setGeometry(pixels);
        // Set even for kNoId, so ControlId reports −1 for such controls too.
        widget->setProperty(kControlIdProperty, control.id);
        // Controls without an id get no object name, so Control cannot find a "control-1".
        if (control.id != kNoId)
            widget->setObjectName(ControlName(control.id));
        widget->setEnabled(!Has(control.style, Disabled));
        radios.Next(control, widget);
        // Children added to a dialog already on screen are not shown on their own.
        if (dialog->isVisible())
            widget->show();
    }
    return base;
}

DialogBaseUnits BaseUnitsOfDialog(const QWidget* dialog)
{
    // Missing properties convert to 0, which gives zero units for a dialog not yet built.
    return DialogBaseUnits{dialog->property(kBaseUnitXProperty).toInt(), dialog->property(kBaseUnitYProperty).toInt()};
}

QString ControlName(int id)
{
    return QStringLiteral("control%1").arg(id);
}

int ControlId(const QWidget* control)
{
    const QVariant id = control != nullptr ? control->property(kControlIdProperty) : QVariant();
    // Widgets without the property, and null, give kNoId.
    return id.isValid() ? id.toInt() : kNoId;
}

void SetButtonChecked(QAbstractButton* button, bool checked)
{
    if (button == nullptr)
        return;
    QButtonGroup* group = button->group();
    const bool groupExclusive = group != nullptr && group->exclusive();
    const bool autoExclusive = button->autoExclusive();
    // Exclusivity only refuses to uncheck; checking keeps it so the others drop their marks.
    if (!checked) {
        if (groupExclusive)
            group->setExclusive(false);
        button->setAutoExclusive(false);
    }
    button->setChecked(checked);
    if (!checked) {
        button->setAutoExclusive(autoExclusive);
        if (groupExclusive)
            group->setExclusive(true);
    }
}

} // namespace kelvo::platform
