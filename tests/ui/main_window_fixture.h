// A main window opened on a settings file of the test's own, against the real link library
// beside the test.
#pragma once

#include "dialog_builder.h"
#include "kelvo_dlg.h"
#include "ui_test_support.h"

#include "icon_button.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "register_controls.h"
#include "settings_dlg.h"
#include "settings_record.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelvo::test {

// A line the window can open and connect on, with no relay on it: a pseudo-terminal linked as
// COM<kSilentCom> in a port directory of the test's own (XDG_CONFIG_HOME points there while it
// lives). Every read on it fails, as on a cable with nothing at its end.
class SilentLine {
public:
    static constexpr int kSilentCom = 9;

    SilentLine()
    {
        char name[256] = {};
        if (::openpty(&controller, &device, name, nullptr, nullptr) != 0)
            return;
        const std::filesystem::path ports = std::filesystem::path(home.path().toStdString()) / "kelvo" / "ports";
        std::filesystem::create_directories(ports);
        std::filesystem::create_symlink(name, ports / ("COM" + std::to_string(kSilentCom)));
        // Ours closed, so that the library's exclusive open is the only one.
        ::close(device);
        device = -1;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        previous = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    }
    ~SilentLine()
    {
        if (previous)
            ::setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        if (controller >= 0)
            ::close(controller);
    }
    SilentLine(const SilentLine&) = delete;
    SilentLine& operator=(const SilentLine&) = delete;

    bool Ready() const { return controller >= 0; }
    // Settings that connect on this line.
    static SettingsRecord Record()
    {
        SettingsRecord record = DefaultSettingsRecord();
        record.portIndex = kSilentCom - 1;
        return record;
    }

private:
    QTemporaryDir home;
    int controller = -1;
    int device = -1;
    std::optional<std::string> previous;
};

class MainWindowTest : public ::testing::Test {
protected:
    // Connected as the user sees it: the connect button offers to disconnect, the state label
    // says so, and the settings stay out of reach.
    bool Connected() const
    {
        return ControlOf<platform::CIconButton>(main_dlg::kConnectButton)->text() == QStringLiteral("Отключиться")
            && ControlOf<platform::CLabel>(main_dlg::kStateLabel)->text() == QStringLiteral("Подключен")
            && !ControlOf<platform::CIconButton>(main_dlg::kSettingsButton)->isEnabled();
    }
    bool Disconnected() const
    {
        return ControlOf<platform::CIconButton>(main_dlg::kConnectButton)->text() == QStringLiteral("Подключиться")
            && ControlOf<platform::CLabel>(main_dlg::kStateLabel)->text() == QStringLiteral("Отключен")
            && ControlOf<platform::CIconButton>(main_dlg::kSettingsButton)->isEnabled();
    }
    // The check box of sensor 1..4.
    platform::CIconButton* SensorCheck(int sensor) const
    {
        return ControlOf<platform::CIconButton>(kSensorCheckIds[static_cast<std::size_t>(sensor - 1)]);
    }
    // The window opened on `line` and connected by a click on the connect button.
    void OpenConnectedOn(const SilentLine& line)
    {
        ASSERT_TRUE(line.Ready());
        Open(SilentLine::Record());
        QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kConnectButton), Qt::LeftButton);
        ASSERT_TRUE(Connected());
    }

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
        // The close routine refuses a connected window: the user disconnects first.
        if (dialog->isVisible() && Connected())
            QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kConnectButton), Qt::LeftButton);
        if (dialog->isVisible())
            dialog->OnClose();
        dialog.reset();
    }

    // The record the settings dialog edits and saves, which the window applies again after it.
    SettingsRecord& SettingsDialogRecord() const { return dialog->findChild<CSettingsDlg*>()->record; }

    template <class T>
    T* ControlOf(int id) const
    {
        return platform::Control<T>(dialog.get(), id);
    }

    SettingsDirectory settingsDirectory;
    std::unique_ptr<CKelvoDlg> dialog;
};

} // namespace kelvo::test
