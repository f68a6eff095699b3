// CInputDlg, the value input dialog (dialog 148): asks for one integer for a relay parameter. The
// text is read on every change and again on "Готово"; only an integer lets the dialog end, and
// then only through "Готово", with OK. Escape and close requests do nothing.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kelvo {

class CInputDlg : public QDialog {
    Q_OBJECT

public:
    // The dialog opens at the top left of the owner's client area, showing `initialValue`.
    CInputDlg(int initialValue, QWidget* owner);

    int GetValue() const { return value; }

    // true: `value` into the edit; false: the edit's text into `value`, false when it holds no
    // integer (the user has been told then, and `value` is unchanged).
    bool ExchangeValues(bool toControls);

    void setVisible(bool visible) override;

    // The texts of the box that refuses a text without an integer.
    static constexpr char kNotIntegerText[] = "Enter an integer.";
    static constexpr char kProgramTitle[] = "Kelvo";
    // The part of the text that is read: what the platform's 64-unit buffer holds.
    static constexpr int kReadLength = 63;

public slots:
    // The OK and Cancel commands of the dialog: Enter reaches "Готово" as the default button,
    // Escape and the close request end nothing.
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnEditChange();
    void OnDone();

    int value = 0;
    QLineEdit* edit = nullptr;
    QPushButton* doneButton = nullptr;
    bool placed = false;
};

} // namespace kelvo
