// A plain static text that ends with "..." when it does not fit on its one line; otherwise it
// paints like QLabel, in the dialog's colours.
#pragma once

#include <QLabel>

namespace kelvo::platform {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvo::platform
