// Helper process of the single-instance tests: takes the lock named on its command line, says
// "held" or "busy" on standard output, and keeps the lock until its standard input closes.
#include "single_instance_lock.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    kelvo::platform::SingleInstanceLock lock(QString::fromLocal8Bit(argv[1]));
    std::printf("%s\n", lock.AlreadyRunning() ? "busy" : (lock.Held() ? "held" : "none"));
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
