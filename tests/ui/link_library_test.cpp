// Loading the link library at start and binding its entry points, against the real library, a
// name that no file carries, and libraries that lack fnSetWnd, fnSetTimeOut or fnFunction03.
#include "main_window_fixture.h"

#include "icon_button.h"
#include "label.h"
#include "main_dialog_ids.h"
#include "pictures.h"

#include <QEvent>
#include <QLabel>

#include <dlfcn.h>

#include <atomic>
#include <thread>

namespace kelvo::test {
namespace {

const QString kDllCaption = QStringLiteral("Ошибка DLL");

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        shows += event->type() == QEvent::Show ? 1 : 0;
        return false;
    }
};

// A window whose library no file carries.
class MissingLibraryTest : public ::testing::Test {
protected:
    KelvoDlgOptions Options() const
    {
        KelvoDlgOptions options;
        options.settingsDirectory = settingsDirectory.Path();
        options.linkLibraryName = "libKelvoLinkNowhere.so";
        return options;
    }

    SettingsDirectory settingsDirectory;
};

TEST_F(MissingLibraryTest, ReportedAndTheDialogEndsUnseen)
{
    CKelvoDlg window(Options());
    const ShowCounter counter(&window);
    BoxAnswerer answerer;
    const ModalPatience patience;

    EXPECT_EQ(window.exec(), QDialog::Accepted);

    ASSERT_EQ(answerer.Boxes().size(), 1u);
    const SeenBox& box = answerer.Boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Невозможно загрузить libKelvoLink.so.\n\nФайл отсутствует или испорчен, "
                                       "дальнейшая работа программы невозможна."));
    EXPECT_EQ(box.caption, kDllCaption);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.owner, &window);
    EXPECT_EQ(counter.shows, 0);
    EXPECT_TRUE(window.DialogEnded());
    EXPECT_FALSE(window.LinkLibraryLoaded());
    // Nothing after the library step ran: no settings were loaded.
    EXPECT_EQ(window.Settings(), nullptr);
}

TEST_F(MissingLibraryTest, ShowingTheWindowAfterwardsShowsNothing)
{
    CKelvoDlg window(Options());
    BoxAnswerer answerer;
    window.show();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(answerer.Boxes().size(), 1u);
}

TEST_F(MainWindowTest, LibraryWithoutSetWndGivesOneBoxAndTheStartGoesOn)
{
    BoxAnswerer answerer;
    Open(std::nullopt, "libKelvoLinkWithoutSetWnd.so");

    ASSERT_EQ(answerer.Boxes().size(), 1u);
    const SeenBox& box = answerer.Boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Неверный адрес функции fnSetWnd в библиотеке libKelvoLink.so."));
    EXPECT_EQ(box.caption, kDllCaption);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.owner, dialog.get());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->LinkLibraryLoaded());
    EXPECT_NE(dialog->Settings(), nullptr);
}

// A library that lacks one name: the test keeps its own reference to it, so that its count of
// fnCOM_Open calls can still be read after the window has let the library go.
class StubLibraryTest : public MainWindowTest {
protected:
    void OpenOnStub(const std::string& libraryName)
    {
        Open(std::nullopt, libraryName);
        stub = ::dlopen(libraryName.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(stub, nullptr) << libraryName;
        openCount = reinterpret_cast<int (*)()>(::dlsym(stub, "kelvoStubOpenCount"));
        ASSERT_NE(openCount, nullptr);
    }

    void TearDown() override
    {
        MainWindowTest::TearDown();
        if (stub != nullptr)
            ::dlclose(stub);
    }

    void ClickConnect()
    {
        QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kConnectButton), Qt::LeftButton);
    }

    void* stub = nullptr;
    int (*openCount)() = nullptr;
};

TEST_F(StubLibraryTest, WithoutSetTimeOutTheConnectButtonReportsItAndTheProgramCloses)
{
    OpenOnStub("libKelvoLinkWithoutSetTimeOut.so");
    BoxAnswerer answerer;
    ClickConnect();

    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_EQ(answerer.Boxes().front().text,
              QStringLiteral("Неверный адрес функции fnSetTimeOut в библиотеке libKelvoLink.so."));
    EXPECT_EQ(answerer.Boxes().front().caption, kDllCaption);
    EXPECT_EQ(answerer.Boxes().front().owner, dialog.get());
    EXPECT_TRUE(dialog->DialogEnded());
    EXPECT_TRUE(Disconnected());
    EXPECT_EQ(openCount(), 0);
    EXPECT_FALSE(dialog->LinkLibraryLoaded());
}

// The worker reports the missing read from its own thread and ends; the window stays connected
// with nothing read, until the user disconnects.
TEST_F(StubLibraryTest, WithoutFunction03TheWorkerReportsItOnceAndTheWindowStaysConnected)
{
    OpenOnStub("libKelvoLinkWithoutFunction03.so");
    BoxAnswerer answerer;
    ClickConnect();

    ASSERT_TRUE(WaitFor([&] { return dialog->WorkerEnded() && !answerer.Boxes().empty(); }));
    EXPECT_EQ(dialog->WorkerExitCode(), 1);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_EQ(answerer.Boxes().front().text,
              QStringLiteral("Неверный адрес функции fnFunction03 в библиотеке libKelvoLink.so."));
    EXPECT_EQ(answerer.Boxes().front().caption, kDllCaption);
    EXPECT_EQ(answerer.Boxes().front().icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.Boxes().front().owner, dialog.get());
    EXPECT_EQ(openCount(), 1);

    // Timer ticks come and go; nothing is read, nothing more is reported.
    QTest::qWait(1200);
    EXPECT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_TRUE(Connected());
    // No transaction since the connect: the link ticks show the idle picture.
    EXPECT_EQ(ControlOf<QLabel>(main_dlg::kActivityIndicator)->pixmap().toImage(),
              PicturePixmap(kPictureLinkIdle, QSize(32, 32)).toImage());
    EXPECT_EQ(ControlOf<platform::CIconButton>(main_dlg::kConnectButton)->text(), QStringLiteral("Отключиться"));
    EXPECT_EQ(ControlOf<platform::CLabel>(main_dlg::kStateLabel)->text(), QStringLiteral("Подключен"));
    EXPECT_TRUE(dialog->WorkerRegistered());

    ClickConnect();
    EXPECT_TRUE(Disconnected());
    EXPECT_FALSE(dialog->WorkerRegistered());
    EXPECT_TRUE(ControlOf<platform::CIconButton>(main_dlg::kSettingsButton)->isEnabled());
}

TEST_F(MainWindowTest, EachMissingNameGetsItsOwnBox)
{
    Open();
    BoxAnswerer answerer;
    EXPECT_EQ(dialog->FindLinkFunction("fnFunction99"), nullptr);
    EXPECT_EQ(dialog->FindLinkFunction("fnFunction99"), nullptr);
    EXPECT_NE(dialog->FindLinkFunction("fnFunction03"), nullptr);
    ASSERT_EQ(answerer.Boxes().size(), 2u);
    for (const SeenBox& box : answerer.Boxes())
        EXPECT_EQ(box.text, QStringLiteral("Неверный адрес функции fnFunction99 в библиотеке libKelvoLink.so."));
}

// The library's own boxes, here the one for a port that cannot be opened, come up owned by the
// window, whichever thread made the call.
class LibraryBoxTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
        Open();
        open = reinterpret_cast<KelvoCOM_OpenFn>(dialog->FindLinkFunction("fnCOM_Open"));
        ASSERT_NE(open, nullptr);
    }

    // No port directory: COM99 is /dev/ttyS98, which no machine here has.
    static constexpr int kAbsentPort = 99;
    QTemporaryDir configHome;
    KelvoCOM_OpenFn open = nullptr;
};

TEST_F(LibraryBoxTest, OwnedByTheWindowOnItsThread)
{
    BoxAnswerer answerer;
    EXPECT_EQ(open(kAbsentPort, 0, 0, 0, 0), 1);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_EQ(answerer.Boxes().front().caption, QStringLiteral("Ошибка COM"));
    EXPECT_EQ(answerer.Boxes().front().owner, dialog.get());
}

TEST_F(LibraryBoxTest, ShownOnTheWindowsThreadForACallerOnAnotherOne)
{
    BoxAnswerer answerer;
    std::atomic<int> result{-1};
    std::thread caller([&] { result = open(kAbsentPort, 0, 0, 0, 0); });
    const bool returned = WaitFor([&] { return result != -1; });
    caller.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_EQ(answerer.Boxes().front().caption, QStringLiteral("Ошибка COM"));
    EXPECT_EQ(answerer.Boxes().front().owner, dialog.get());
}

} // namespace
} // namespace kelvo::test
