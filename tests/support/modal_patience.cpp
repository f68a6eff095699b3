/*
 * Polls the active modal widget every 50 ms from a QTimer, which fires only while an event loop
 * runs, as inside a dialog's exec(). A new modal restarts the clock. One that stays past the
 * patience is reported through ADD_FAILURE by class and title, then counted and closed.
 */
#include "modal_patience.h"

#include <QApplication>
#include <QDialog>
#include <QString>

#include <gtest/gtest.h>

namespace kelvo::test {

namespace {

constexpr int kLookIntervalMs = 50;

QString Describe(const QWidget* window)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(window->metaObject()->className()), window->windowTitle());
}

} // namespace

ModalPatience::ModalPatience(std::chrono::milliseconds limit) : patience(limit)
{
    timer.setInterval(kLookIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, [this] { Look(); });
    timer.start();
}

ModalPatience::~ModalPatience() = default;

void ModalPatience::Look()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != watched) {
        watched = modal;
        since.start();
        return;
    }
    if (modal == nullptr || since.elapsed() <= patience.count())
        return;
    ADD_FAILURE() << "a modal window was still open after " << patience.count() << " ms and was closed: "
                  << qPrintable(Describe(modal));
    ++closed;
    // Clearing it makes the next look treat whatever modal follows as new and start its clock from
    // zero, even a window that did not close.
    watched = nullptr;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->done(QDialog::Rejected);
    else
        modal->close();
}

} // namespace kelvo::test
