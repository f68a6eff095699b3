// A main window opened on a settings file of the test's own, against the real link library
// beside the test.
#pragma once

#include "dialog_builder.h"
#include "kelvo_dlg.h"
#include "ui_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kelvo::test {

class MainWindowTest : public ::testing::Test {
protected:
    // Writes the record as the settings file first, when one is given; without one the window
    // starts on a directory with no settings file.
    void Open(const std::optional<SettingsRecord>& record = std::nullopt, const std::string& libraryName = kLinkLibraryName)
    {
        if (record)
            settingsDirectory.Write(*record);
        KelvoDlgOptions options;
        options.settingsDirectory = settingsDirectory.Path();
        options.linkLibraryName = libraryName;
        dialog = std::make_unique<CKelvoDlg>(options);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    void TearDown() override
    {
        if (dialog == nullptr)
            return;
        dialog->connected = 0;
        if (dialog->isVisible())
            dialog->OnClose();
        dialog.reset();
    }

    template <class T>
    T* ControlOf(int id) const
    {
        return platform::Control<T>(dialog.get(), id);
    }

    SettingsDirectory settingsDirectory;
    std::unique_ptr<CKelvoDlg> dialog;
};

} // namespace kelvo::test
