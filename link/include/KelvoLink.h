/*
 * KelvoLink: the serial link to the temperature relay, a Modbus RTU master with two
 * services (read one holding register, write one register).
 *
 * The library is loaded at run time by its file name (libKelvoLink.so) and each entry
 * point is bound by its plain exported name at the moment of use. It keeps one state per
 * process and has no locks: at most one entry point may run at any moment.
 */
#ifndef KELVOLINK_H
#define KELVOLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Icon types of the library's message boxes, as the owner receives them. */
#define KELVO_MB_ICONNONE 0u
#define KELVO_MB_ICONERROR 16u
#define KELVO_MB_ICONWARNING 48u

/*
 * The owner of the library's message boxes: the "window handle" handed over with fnSetWnd.
 * showMessage shows a modal box with the text, the caption, the icon type and a single OK
 * button, and returns once the user has closed it. It is called on the thread that made
 * the library call. Texts are UTF-8; a line break is CR LF. The library keeps the pointer,
 * so the struct must outlive the library's use of it.
 */
typedef struct KelvoMessageOwner KelvoMessageOwner;
struct KelvoMessageOwner {
    void (*showMessage)(KelvoMessageOwner* owner, const char* text, const char* caption,
                        unsigned int type);
    void* context; /* the owner's own data; the library never touches it */
};

#if defined(__GNUC__)
#define KELVO_LINK_EXPORT __attribute__((visibility("default")))
#else
#define KELVO_LINK_EXPORT
#endif

/* Opens COM<port> with the line settings of the list positions; 0 = open, 1 = failed (shown). */
KELVO_LINK_EXPORT int fnCOM_Open(int port, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                                 int parityIndex);
/* Opens the network line `url` (socket://HOST:PORT, rfc2217://HOST:PORT, modbus-tcp://HOST:PORT)
 * as fnCOM_Open opens a COM link that leads to it, for tools that are given the URL itself;
 * 0 = open, 1 = failed (shown). fnLastOpen reports it with port 0 and the URL as device. */
KELVO_LINK_EXPORT int fnURL_Open(const char* url, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                                 int parityIndex);
/* Closes the port if one is open; always 0. */
KELVO_LINK_EXPORT int fnCOM_Close(void);
/* Replaces the read and write delays in milliseconds (a negative delay counts as 0); always 0. */
KELVO_LINK_EXPORT int fnSetTimeOut(int readDelayMs, int writeDelayMs);
/* Stores the owner of the message boxes; 1 = stored, 0 = null refused (the old owner stays). */
KELVO_LINK_EXPORT int fnSetWnd(KelvoMessageOwner* owner);
/* Reads one holding register; 1 = value stored or device exception shown, 0 = no valid answer. */
KELVO_LINK_EXPORT int fnFunction03(int slaveAddress, int registerAddress, uint16_t* value);
/* Writes one register; 1 = confirmed or device exception shown, 0 = no valid answer. */
KELVO_LINK_EXPORT int fnFunction06(int slaveAddress, int registerAddress, int value);

/*
 * What became of the last fnFunction03 or fnFunction06 call: tells a value from a device
 * exception (both return 1) without watching the message boxes, and lets tools that watch a line
 * count its failures by cause (kelvo-log). Reset by every open.
 */
#define KELVO_OUTCOME_NONE 0      /* no transaction since the port was opened, or no port */
#define KELVO_OUTCOME_ANSWERED 1  /* a valid answer: value stored, or write confirmed */
#define KELVO_OUTCOME_EXCEPTION 2 /* the device answered with an exception (shown) */
#define KELVO_OUTCOME_NO_ANSWER 3 /* nothing of an answer arrived */
#define KELVO_OUTCOME_DAMAGED 4   /* bytes arrived, but no valid answer among them */
#define KELVO_OUTCOME_PORT_GONE 5 /* the device reports an error: unplugged or hung up */
KELVO_LINK_EXPORT int fnLastOutcome(void);

/*
 * What became of the last fnCOM_Open, for tools that must act on it rather than show it: why it
 * failed, the device or URL it tried, and who holds a port in use. The message box the library
 * has shown stays the user's account of the same facts.
 */
#define KELVO_OPEN_NONE 0          /* no fnCOM_Open since the library was loaded */
#define KELVO_OPEN_OK 1            /* the port is open and configured */
#define KELVO_OPEN_NO_DEVICE 2     /* nothing at the path: no such device (adapter unplugged?) */
#define KELVO_OPEN_DANGLING_LINK 3 /* the COM<n> link leads to a device that is not there */
#define KELVO_OPEN_PERMISSION 4    /* the device is there, but this user may not open it */
#define KELVO_OPEN_IN_USE 5        /* another program holds the port (holders below) */
#define KELVO_OPEN_NOT_SERIAL 6    /* what the path names is no serial device */
#define KELVO_OPEN_SETTINGS 7      /* the device refused the line settings, time-outs or buffers */
/* Network lines (a COM<n> link whose target is a URL). */
#define KELVO_OPEN_CONNECTION_REFUSED 8 /* nobody listens at the address */
#define KELVO_OPEN_TIMED_OUT 9          /* the peer did not answer the connection in time */
#define KELVO_OPEN_NAME_NOT_RESOLVED 10 /* the host name is unknown */
#define KELVO_OPEN_SETTINGS_REFUSED 11  /* the RFC 2217 server refused the line settings */
#define KELVO_OPEN_CLOSED_AT_ONCE 12    /* the peer closed the connection as soon as it was made */
#define KELVO_OPEN_OTHER 13             /* any other failure; systemError says which */
#define KELVO_OPEN_NOT_UNDERSTOOD 14    /* the URL is in no form the library knows (a typing error) */

#define KELVO_DEVICE_CAPACITY 4096 /* bytes of a device path or URL, the terminating 0 included */
#define KELVO_COMMAND_CAPACITY 64  /* bytes of a holder's command name, the terminating 0 included */
#define KELVO_HOLDERS_MAX 8        /* holders listed; holderCount may say there are more */

/* A process that has the device open. */
typedef struct KelvoPortHolder {
    int pid;
    char command[KELVO_COMMAND_CAPACITY]; /* its command name, e.g. "kelvo-log" */
} KelvoPortHolder;

typedef struct KelvoOpenReport {
    int cause;       /* KELVO_OPEN_* */
    int port;        /* n of the COM<n> that was opened; 0 for fnURL_Open */
    int systemError; /* the errno of the step that failed; 0 when none */
    char device[KELVO_DEVICE_CAPACITY]; /* the device path or URL tried; "" before any open */
    int holderCount; /* processes found holding the device (KELVO_OPEN_IN_USE); may exceed the list */
    KelvoPortHolder holders[KELVO_HOLDERS_MAX];
} KelvoOpenReport;

/* Fills `report` with what became of the last fnCOM_Open (strings cut to fit, always
 * terminated); 1 = filled, 0 = null refused. */
KELVO_LINK_EXPORT int fnLastOpen(KelvoOpenReport* report);
/* The device path or URL that COM<port> names right now, as fnCOM_Open would try it, into
 * `device` of `capacity` bytes (cut to fit, always terminated); its full length in bytes, or -1
 * when `device` is null or `capacity` is not positive. Opens nothing. */
KELVO_LINK_EXPORT int fnPortDevice(int port, char* device, int capacity);

/*
 * For a bus scan: probes that wait what their frames need rather than the polling read window,
 * line settings changed on the open line, and what the library knows of the line.
 */
/* Reads one holding register as fnFunction03 does, with every rule of its read (echo, adapter
 * bursts, turnaround bytes, late answers never taken), but without the read delay, and gives up
 * when nothing of the answer (beyond the echo) has come `windowMs` after the request's end on
 * the wire; an answer that has begun is read whole as fnFunction03 reads it. Shows no message
 * box. Returns the outcome (KELVO_OUTCOME_*, as fnLastOutcome then tells it too): `value` is
 * stored when it is KELVO_OUTCOME_ANSWERED, the exception's code is kept for fnLastException when
 * it is KELVO_OUTCOME_EXCEPTION. A Modbus TCP gateway's 0x0A and 0x0B (nobody at that unit id) are
 * KELVO_OUTCOME_NO_ANSWER. */
KELVO_LINK_EXPORT int fnProbe03(int slaveAddress, int registerAddress, int windowMs, uint16_t* value);
/* The exception code of the last fnFunction03, fnFunction06 or fnProbe03 when its outcome was
 * KELVO_OUTCOME_EXCEPTION; 0 otherwise. */
KELVO_LINK_EXPORT int fnLastException(void);
/* Bytes the last fnProbe03 met that were not its answer, a late answer of an earlier request
 * most likely: the first byte of them (a Modbus RTU frame's slave address, turnaround bytes
 * aside), whether they waited before its request (and were dropped) or came in its read from
 * another slave; -1 when there were none. */
KELVO_LINK_EXPORT int fnLastStray(void);
/* Changes the open line's settings (list positions as fnCOM_Open takes them) without closing it:
 * a serial port's termios, an RFC 2217 server's port (renegotiated on the connection); a raw TCP
 * line and a Modbus TCP gateway have none to change. Answers still owed are forgotten, as after an
 * open; the line's echo, once learnt, is kept. 0 = changed, 1 = no port open, or the device or
 * server refused (no message box; the port stays open, its settings then unknown). */
KELVO_LINK_EXPORT int fnSetLine(int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex);

typedef struct KelvoLineInfo {
    int latencyUs; /* what the line adds to an answer's arrival, in microseconds: a USB serial
                      adapter's latency timer, a network line's connection round trip; -1 unknown */
    int gateway;   /* 1: a Modbus TCP gateway: no line settings, only the unit id reaches a device */
} KelvoLineInfo;
/* Fills `info` for the open line; 1 = filled, 0 = no port open or null refused. */
KELVO_LINK_EXPORT int fnLineInfo(KelvoLineInfo* info);

/* Types for binding the entry points with dlsym. */
typedef int (*KelvoCOM_OpenFn)(int, int, int, int, int);
typedef int (*KelvoURL_OpenFn)(const char*, int, int, int, int);
typedef int (*KelvoCOM_CloseFn)(void);
typedef int (*KelvoSetTimeOutFn)(int, int);
typedef int (*KelvoSetWndFn)(KelvoMessageOwner*);
typedef int (*KelvoFunction03Fn)(int, int, uint16_t*);
typedef int (*KelvoFunction06Fn)(int, int, int);
typedef int (*KelvoLastOutcomeFn)(void);
typedef int (*KelvoLastOpenFn)(KelvoOpenReport*);
typedef int (*KelvoPortDeviceFn)(int, char*, int);
typedef int (*KelvoProbe03Fn)(int, int, int, uint16_t*);
typedef int (*KelvoLastExceptionFn)(void);
typedef int (*KelvoLastStrayFn)(void);
typedef int (*KelvoSetLineFn)(int, int, int, int);
typedef int (*KelvoLineInfoFn)(KelvoLineInfo*);

#ifdef __cplusplus
}
#endif

#endif /* KELVOLINK_H */
