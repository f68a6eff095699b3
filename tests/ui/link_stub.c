/* Link libraries that lack one entry point each, built from this file once per missing name
 * (KELVO_STUB_WITHOUT_SETWND, _SETTIMEOUT or _FUNCTION03): the window must report the missing
 * name and carry on or stop as it should. No real library can be made to lack a name, hence these.
 * The port "opens" without a device, so that the window reaches its connected state; reads and
 * writes answer nothing. kelvoStubOpenCount tells the test how often fnCOM_Open was called. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int openCount;

EXPORT int kelvoStubOpenCount(void)
{
    return __atomic_load_n(&openCount, __ATOMIC_SEQ_CST);
}

#ifndef KELVO_STUB_WITHOUT_SETWND
EXPORT int fnSetWnd(void* owner)
{
    (void)owner;
    return 0;
}
#endif

EXPORT int fnCOM_Open(int port, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex)
{
    (void)port;
    (void)baudIndex;
    (void)dataBitsIndex;
    (void)stopBitsIndex;
    (void)parityIndex;
    __atomic_add_fetch(&openCount, 1, __ATOMIC_SEQ_CST);
    return 0;
}

EXPORT int fnCOM_Close(void)
{
    return 0;
}

#ifndef KELVO_STUB_WITHOUT_SETTIMEOUT
EXPORT int fnSetTimeOut(int readDelayMs, int writeDelayMs)
{
    (void)readDelayMs;
    (void)writeDelayMs;
    return 0;
}
#endif

#ifndef KELVO_STUB_WITHOUT_FUNCTION03
EXPORT int fnFunction03(int slaveAddress, int registerAddress, uint16_t* value)
{
    (void)slaveAddress;
    (void)registerAddress;
    (void)value;
    return 0;
}
#endif

EXPORT int fnFunction06(int slaveAddress, int registerAddress, int value)
{
    (void)slaveAddress;
    (void)registerAddress;
    (void)value;
    return 0;
}
