// One running copy of the program per login: the first copy holds an exclusive lock on a file
// in the login's runtime directory until it ends or dies.
#pragma once

#include <QString>
#include <QStringList>

namespace kelvo::platform {

inline constexpr char kInstanceLockName[] = "__Kelvo_INITIAL_OWNER__";
// The switch that lets a second copy start.
inline constexpr char kSecondCopySwitch[] = "-copy";

class SingleInstanceLock {
public:
    // Tries the lock at once, never waits.
    explicit SingleInstanceLock(const QString& name = QString::fromLatin1(kInstanceLockName));
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Another process holds the lock.
    bool AlreadyRunning() const { return alreadyRunning; }
    // This object holds the lock.
    bool Held() const { return fd >= 0 && !alreadyRunning; }
    // The lock file; empty when no directory could be found or made.
    const QString& Path() const { return path; }

    // The runtime directory of the login, or /tmp/kelvo-<uid> (mode 0700) when there is none;
    // empty when neither can be used.
    static QString LockDirectory();

private:
    QString path;
    int fd = -1;
    bool alreadyRunning = false;
};

// Start rule of a second copy: at least two arguments, and one of them, the first (the program
// path) included, is exactly "-copy".
bool SecondCopyAllowed(const QStringList& arguments);

} // namespace kelvo::platform
