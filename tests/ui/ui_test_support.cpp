#include "ui_test_support.h"

#include "settings_file.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvo::test {

namespace {

// One QApplication for the test process, on the offscreen platform, with a lock directory of the
// process's own so that tests running side by side never see each other's program copies.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        runtimeDirectory = std::make_unique<QTemporaryDir>();
        QFile::setPermissions(runtimeDirectory->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeDirectory->path().toLocal8Bit());
        application = std::make_unique<QApplication>(argc, argv);
        // Every modal run of these tests ends within its patience, failed and closed if need be.
        patience = std::make_unique<ModalPatience>();
    }

    void TearDown() override
    {
        patience.reset();
        application.reset();
        runtimeDirectory.reset();
    }

private:
    static inline int argc = 1;
    static inline char programName[] = "kelvo_ui_test";
    static inline char* argv[] = {programName, nullptr};
    std::unique_ptr<QTemporaryDir> runtimeDirectory;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<ModalPatience> patience;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds patience)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > patience.count())
            return false;
        QTest::qWait(10);
    }
    return true;
}

BoxAnswerer::BoxAnswerer()
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] { Look(); });
    timer.start();
}

BoxAnswerer::~BoxAnswerer() = default;

void BoxAnswerer::Look()
{
    auto* box = VisibleWindow<QMessageBox>();
    if (box == nullptr)
        return;
    boxes.push_back(SeenBox{box->text(), box->windowTitle(), box->icon(), box->parentWidget()});
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    if (ok != nullptr)
        QTest::mouseClick(ok, Qt::LeftButton);
    else
        box->done(QMessageBox::Ok);
}

SettingsDirectory::SettingsDirectory() = default;

void SettingsDirectory::Write(const SettingsRecord& record) const
{
    ASSERT_TRUE(WriteSettingsFile(directory.filePath(QString::fromUtf8(kSettingsFileName.data(), static_cast<qsizetype>(kSettingsFileName.size()))).toStdString(),
                                  record));
}

ShotDirectory::ShotDirectory()
{
    const QString chosen = qEnvironmentVariable("KELVO_SHOT_DIR");
    path = chosen.isEmpty() ? fresh.path() : chosen;
    EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

QColor PixelOf(QWidget* widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point);
}

QString BinaryDirectory()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace kelvo::test

// Fontconfig keeps its cache until the process ends; LeakSanitizer would report it as lost.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// Qt converts large images on threads of its own pool and hands the results over with its own
// futex locks, which ThreadSanitizer cannot see (Qt is not instrumented): the allocations and
// frees it makes there would be reported as races. Calls that Qt itself makes into the sanitizer's
// interceptors are therefore not checked; every access of the program's own code still is,
// whatever Qt frames lie below it on the stack.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
