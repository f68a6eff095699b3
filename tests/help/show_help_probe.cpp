// Calls ShowHelp() as the program does, from wherever this file has been copied to.
#include "show_help.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    kelvo::ShowHelp();
    return 0;
}
