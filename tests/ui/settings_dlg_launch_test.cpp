// The settings dialog's application test button with the real alarm action behind it: a desktop
// entry chosen as the trip application is started as the desktop starts it, its Exec line run.
#include "settings_dlg.h"

#include "dialog_builder.h"
#include "settings_dialog_ids.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kelvo::test {
namespace {

using namespace settings_dlg;

bool WriteFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

TEST(SettingsDialogTestButton, StartsTheDesktopEntryOfItsRow)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString mark = directory.filePath(QStringLiteral("trip application ran"));
    const QString entry = directory.filePath(QStringLiteral("trip alarm.desktop"));
    ASSERT_TRUE(WriteFile(entry, "[Desktop Entry]\nType=Application\nName=Trip alarm\nExec=touch \"" +
                                     QFile::encodeName(mark) + "\"\n"));
    SettingsRecord record = DefaultSettingsRecord();
    SetString(record.appTrip, entry.toStdU16String());
    SettingsDirectory files;
    files.Write(record);

    CSettingsDlg dialog; // the real alarm actions: nothing stands in for them here
    dialog.settingsDirectory = files.Path();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_EQ(platform::Control<QLineEdit>(&dialog, kAppPathEdits[0])->text(), entry);

    QTest::mouseClick(platform::Control<QAbstractButton>(&dialog, kAppTestButtons[0]), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(mark); })) << "the entry's Exec line did not run";
    dialog.done(QDialog::Rejected);
}

} // namespace
} // namespace kelvo::test
