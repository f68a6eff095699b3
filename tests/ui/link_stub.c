/* Link libraries that lack one entry point each, built from this file once per missing name
 * (KELVO_STUB_WITHOUT_SETWND, _SETTIMEOUT or _FUNCTION03): the window must report the missing
 * name and carry on or stop as it should. No real library can be made to lack a name, hence these.
 * The port "opens" without a device, so that the window reaches its connected state; reads and
 * writes answer nothing. kelvoStubOpenCount tells the test how often fnCOM_Open was called.
 *
 * With KELVO_STUB_SCRIPTED the library has every entry point, and its reads answer (the value 0)
 * or fail as the test says, and can be held until the test lets them go: the outcomes of the
 * worker's transactions, and a stretch with none, are the test's to choose, which no relay on a
 * line gives on cue. */
#include <stdint.h>
#include <time.h>

#define EXPORT __attribute__((visibility("default")))

static int openCount;

#ifdef KELVO_STUB_SCRIPTED
static int answering = 1;
static int holding;
static int held;
static int readsBegun;

EXPORT void kelvoStubAnswer(int yes)
{
    __atomic_store_n(&answering, yes, __ATOMIC_SEQ_CST);
}

EXPORT void kelvoStubHold(int yes)
{
    __atomic_store_n(&holding, yes, __ATOMIC_SEQ_CST);
}

/* 1 while a read waits to be let go. */
EXPORT int kelvoStubHeld(void)
{
    return __atomic_load_n(&held, __ATOMIC_SEQ_CST);
}

/* Reads begun so far: once a read has begun, the one before it has ended and its outcome is the
 * worker's. */
EXPORT int kelvoStubReadsBegun(void)
{
    return __atomic_load_n(&readsBegun, __ATOMIC_SEQ_CST);
}

static int lastOutcome;

/* As the real library tells it: 1 answered, 3 no answer (KelvoLink.h). */
EXPORT int fnLastOutcome(void)
{
    return __atomic_load_n(&lastOutcome, __ATOMIC_SEQ_CST);
}
#endif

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
#ifdef KELVO_STUB_SCRIPTED
    /* A read takes a millisecond, as a short one on a line does, so the worker does not spin. */
    const struct timespec pause = {0, 1000000};
    if (__atomic_load_n(&holding, __ATOMIC_SEQ_CST)) {
        __atomic_store_n(&held, 1, __ATOMIC_SEQ_CST);
        while (__atomic_load_n(&holding, __ATOMIC_SEQ_CST))
            nanosleep(&pause, 0);
        __atomic_store_n(&held, 0, __ATOMIC_SEQ_CST);
    }
    __atomic_add_fetch(&readsBegun, 1, __ATOMIC_SEQ_CST);
    nanosleep(&pause, 0);
    if (__atomic_load_n(&answering, __ATOMIC_SEQ_CST)) {
        *value = 0;
        __atomic_store_n(&lastOutcome, 1, __ATOMIC_SEQ_CST);
        return 1;
    }
    __atomic_store_n(&lastOutcome, 3, __ATOMIC_SEQ_CST);
#else
    (void)value;
#endif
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
