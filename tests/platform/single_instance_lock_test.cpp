/*
 * Tests a single-instance lock keyed by a name, whose file sits in the per-user runtime directory.
 * Holder runs the KELVO_LOCK_HOLDER helper in its own process and reads the one-line answer it
 * prints, "held" or "busy". The fixture points XDG_RUNTIME_DIR at a fresh owner-only directory for
 * each test and restores it afterwards. Through holders, in-process SingleInstanceLock objects and
 * a started child program, the tests cover exclusion between processes, release on normal exit, on
 * SIGKILL and on destruction, and the /tmp fallback directory. The last suite checks the argument
 * rule of SecondCopyAllowed.
 */
#include "single_instance_lock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::platform {
namespace {

// A lock holder in its own process; it keeps the lock until its standard input closes.
class Holder {
public:
    explicit Holder(const QString& name)
    {
        // The helper path is fixed at build time; the lock name is its only argument.
        process.start(QStringLiteral(KELVO_LOCK_HOLDER), {name});
        EXPECT_TRUE(process.waitForStarted());
        // The constructor blocks until the helper has printed its answer, so every test sees the
        // lock state settled.
        EXPECT_TRUE(process.waitForReadyRead());
        // trimmed() drops the newline, leaving just "held" or "busy".
        answer = QString::fromLatin1(process.readLine()).trimmed();
    }

    ~Holder()
    {
        // After EndNormally or Kill the process has already finished, so it is not killed a second
        // time.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    void EndNormally()
    {
        // Closing standard input is the helper's signal to release the lock and exit.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished());
    }

    void Kill()
    {
        process.kill();
        EXPECT_TRUE(process.waitForFinished());
    }

    QString answer;

private:
    QProcess process;
};

// Every test gets its own runtime directory, so tests and real copies of the program never meet.
class SingleInstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        // Saved so TearDown can put the caller's value back.
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }

    void TearDown() override { qputenv("XDG_RUNTIME_DIR", oldRuntime); }

    QTemporaryDir runtime;
    QByteArray oldRuntime;
    const QString name = QStringLiteral("__Kelvo_INITIAL_OWNER__");
};

TEST_F(SingleInstanceLockTest, FirstHoldsSecondSeesIt)
{
    Holder first(name);
    EXPECT_EQ(first.answer, QStringLiteral("held"));
    Holder second(name);
    EXPECT_EQ(second.answer, QStringLiteral("busy"));
    // An object in the test's own process also sees the lock another process holds.
    SingleInstanceLock inProcess(name);
    EXPECT_TRUE(inProcess.AlreadyRunning());
    EXPECT_FALSE(inProcess.Held());
    // The lock file is the name joined directly onto the runtime directory.
    EXPECT_EQ(inProcess.Path(), runtime.path() + QStringLiteral("/__Kelvo_INITIAL_OWNER__"));
}

// However the first copy ends, a new start gets the lock; SIGKILL leaves no clean-up of any kind.
enum class End { Normally, Killed };

class LockReleaseTest : public SingleInstanceLockTest, public ::testing::WithParamInterface<End> {};

TEST_P(LockReleaseTest, ReleasedWhenTheHolderEnds)
{
    auto first = std::make_unique<Holder>(name);
    ASSERT_EQ(first->answer, QStringLiteral("held"));
    if (GetParam() == End::Killed)
        first->Kill();
    else
        first->EndNormally();
    // Only started after the first holder has finished, so "held" proves the lock was released.
    Holder next(name);
    EXPECT_EQ(next.answer, QStringLiteral("held"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LockReleaseTest, ::testing::Values(End::Normally, End::Killed));

TEST_F(SingleInstanceLockTest, SecondCopyThatEndsFirstLeavesTheLockWithTheFirst)
{
    Holder first(name);
    auto copy = std::make_unique<Holder>(name);
    EXPECT_EQ(copy->answer, QStringLiteral("busy"));
    // A copy that found the lock busy must not remove it when it exits.
    copy->EndNormally();
    Holder third(name);
    EXPECT_EQ(third.answer, QStringLiteral("busy"));
}

TEST_F(SingleInstanceLockTest, ReleasedWhenTheObjectDiesAndNotKeptByStartedPrograms)
{
    // A unique_ptr so the lock can be destroyed in the middle of the test.
    auto lock = std::make_unique<SingleInstanceLock>(name);
    ASSERT_TRUE(lock->Held());
    EXPECT_FALSE(lock->AlreadyRunning());
    // A program started while the lock is held (an alarm application, say) outlives the lock.
    QProcess started;
    started.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(started.waitForStarted());
    // sleep is still running here, so the "held" that next reports shows the child keeps no hold
    // on the lock.
    lock.reset();
    Holder next(name);
    EXPECT_EQ(next.answer, QStringLiteral("held"));
    started.kill();
    started.waitForFinished();
}

// Without XDG_RUNTIME_DIR Qt makes runtime-<user> in the temporary directory; when even that
// cannot be made, the lock lives in a private directory under /tmp.
TEST_F(SingleInstanceLockTest, FallsBackToAPrivateDirectoryUnderTmp)
{
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A plain file where Qt would make its runtime-<user> directory, so that directory cannot be
    // made.
    QFile blocker(temp.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(user->pw_name)));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));

    const QString directory = SingleInstanceLock::LockDirectory();
    qputenv("TMPDIR", oldTemp);
    // When TMPDIR was unset before, putting back an empty value would still leave it set.
    if (oldTemp.isEmpty())
        qunsetenv("TMPDIR");

    const QString expected = QStringLiteral("/tmp/kelvo-%1").arg(::getuid());
    EXPECT_EQ(directory, expected);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Permission bits must be exactly owner read, write and search.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

struct RuleCase {
    QStringList arguments;
    bool allowed;
};

class SecondCopyRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SecondCopyRuleTest, OnlyTheExactSwitchLetsASecondCopyStart)
{
    // "-copy" must match exactly and case-sensitively anywhere in the list, and the list needs at
    // least two entries: {"-copy", "anything"} is allowed, {"-copy"} alone is not.
    EXPECT_EQ(SecondCopyAllowed(GetParam().arguments), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondCopyRuleTest,
    ::testing::Values(RuleCase{{"/opt/kelvo/Kelvo", "-copy"}, true},
                      RuleCase{{"/opt/kelvo/Kelvo", "x", "-copy", "y"}, true},
                      RuleCase{{"/opt/kelvo/Kelvo", "-COPY"}, false},
                      RuleCase{{"/opt/kelvo/Kelvo", "-Copy"}, false},
                      RuleCase{{"/opt/kelvo/Kelvo", "/copy"}, false},
                      RuleCase{{"/opt/kelvo/Kelvo", "--copy"}, false},
                      RuleCase{{"/opt/kelvo/Kelvo", "-copy "}, false},
                      RuleCase{{"/opt/kelvo/Kelvo", "-copyx"}, false},
                      RuleCase{{"/opt/kelvo/Kelvo", "copy"}, false},
                      RuleCase{{"/opt/kelvo/Kelvo", ""}, false},
                      RuleCase{{"-copy", "anything"}, true}, // the first argument counts too
                      RuleCase{{"-copy"}, false},            // but not when it is the only one
                      RuleCase{{"/opt/kelvo/Kelvo"}, false},
                      RuleCase{{}, false}));

} // namespace
} // namespace kelvo::platform
