// The exported entry points (the six of the program and the queries of tools): plain C names, each forwarding to the one library state.
#include "KelvoLink.h"
#include "link_port.h"
#include "link_transaction.h"

using kelvo::link::State;

extern "C" {

// Each entry point passes the one process-wide state from State(), so an open here replaces any
// port an earlier open left.
int fnCOM_Open(int port, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex)
{
    return kelvo::link::OpenLinkPort(State(), port, baudIndex, dataBitsIndex, stopBitsIndex,
                                     parityIndex);
}

int fnURL_Open(const char* url, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex)
{
    return kelvo::link::OpenLinkUrl(State(), url, baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
}

int fnCOM_Close(void)
{
    return kelvo::link::CloseLinkPort(State());
}

int fnSetTimeOut(int readDelayMs, int writeDelayMs)
{
    return kelvo::link::SetLinkDelays(State(), readDelayMs, writeDelayMs);
}

// A null owner is refused and the previous owner stays in place for later messages.
int fnSetWnd(KelvoMessageOwner* owner)
{
    return kelvo::link::SetLinkOwner(State(), owner);
}

int fnFunction03(int slaveAddress, int registerAddress, uint16_t* value)
{
    return kelvo::link::ReadHoldingRegister(State(), slaveAddress, registerAddress, value);
}

int fnFunction06(int slaveAddress, int registerAddress, int value)
{
    return kelvo::link::WriteSingleRegister(State(), slaveAddress, registerAddress, value);
}

// Read straight from the state without checking for a port: after a close or a call with no port
// open it is KELVO_OUTCOME_NONE.
int fnLastOutcome(void)
{
    return kelvo::link::State().lastOutcome;
}

// Unlike fnFunction03 this returns the outcome code itself, not 0 or 1, and it shows no message
// box for an exception answer.
int fnProbe03(int slaveAddress, int registerAddress, int windowMs, uint16_t* value)
{
    return kelvo::link::ProbeHoldingRegister(State(), slaveAddress, registerAddress, windowMs, value);
}

int fnLastException(void)
{
    return kelvo::link::State().lastException;
}

// Reset to -1 by every probe, so it tells only of the last probe's stray bytes.
int fnLastStray(void)
{
    return kelvo::link::State().lastStray;
}

int fnSetLine(int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex)
{
    return kelvo::link::SetLinkLine(State(), baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
}

int fnLineInfo(KelvoLineInfo* info)
{
    return kelvo::link::ReportLineInfo(State(), info);
}

int fnLastOpen(KelvoOpenReport* report)
{
    return kelvo::link::ReportLastOpen(State(), report);
}

// Needs no open port: the path is resolved anew on each call. The return value is the full length,
// so a result of capacity or more means the copy was cut short.
int fnPortDevice(int port, char* device, int capacity)
{
    return kelvo::link::PortDevice(port, device, capacity);
}

} // extern "C"
