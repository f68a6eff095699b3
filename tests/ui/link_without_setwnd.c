/* A link library that lacks fnSetWnd and has every other entry point: the window must report the
 * one missing name and go on starting. The entry points do nothing. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int fnCOM_Open(int port, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex)
{
    (void)port;
    (void)baudIndex;
    (void)dataBitsIndex;
    (void)stopBitsIndex;
    (void)parityIndex;
    return 1;
}

EXPORT int fnCOM_Close(void)
{
    return 0;
}

EXPORT int fnSetTimeOut(int readDelayMs, int writeDelayMs)
{
    (void)readDelayMs;
    (void)writeDelayMs;
    return 0;
}

EXPORT int fnFunction03(int slaveAddress, int registerAddress, uint16_t* value)
{
    (void)slaveAddress;
    (void)registerAddress;
    (void)value;
    return 0;
}

EXPORT int fnFunction06(int slaveAddress, int registerAddress, int value)
{
    (void)slaveAddress;
    (void)registerAddress;
    (void)value;
    return 0;
}
