// Stands in for the program in the media module's tests: copied into a directory with or without
// a module beside it, it asks for a sound and for a program as the poll worker does, says whether
// it found the module, and keeps running (the desktop route needs its event loop) until ended.
//
//   media_module_probe <sound file> <program>
//
// Prints "asked", then "media module ok" or "media module missing".
#include "alarm_actions.h"
#include "media_module.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: media_module_probe <sound file> <program>\n");
        return 2;
    }
    kelvo::PlayAlarmSound(argv[1]);
    kelvo::StartAlarmApplication(argv[2]);
    std::printf("asked\nmedia module %s\n", kelvo::media_module::Available() ? "ok" : "missing");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
