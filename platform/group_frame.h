// A group box drawn as dialog group boxes are: an etched frame whose top line runs through the
// middle of the title, the title on the dialog's background, left or centred.
#pragma once

#include <QGroupBox>

namespace kelvo::platform {

class GroupFrame : public QGroupBox {
    Q_OBJECT

public:
    using QGroupBox::QGroupBox;

    // Where a left title starts, and the room kept clear on either side of it, in pixels.
    static constexpr int kTitleIndent = 8;
    static constexpr int kTitleGap = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvo::platform
