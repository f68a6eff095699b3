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
 * What became of the last fnFunction03 or fnFunction06 call, for tools that watch a line and
 * count its failures by cause (kelvo-log); the program does not use it. Reset by every open.
 */
#define KELVO_OUTCOME_NONE 0      /* no transaction since the port was opened, or no port */
#define KELVO_OUTCOME_ANSWERED 1  /* a valid answer: value stored, or write confirmed */
#define KELVO_OUTCOME_EXCEPTION 2 /* the device answered with an exception (shown) */
#define KELVO_OUTCOME_NO_ANSWER 3 /* nothing of an answer arrived */
#define KELVO_OUTCOME_DAMAGED 4   /* bytes arrived, but no valid answer among them */
#define KELVO_OUTCOME_PORT_GONE 5 /* the device reports an error: unplugged or hung up */
KELVO_LINK_EXPORT int fnLastOutcome(void);

/* Types for binding the entry points with dlsym. */
typedef int (*KelvoCOM_OpenFn)(int, int, int, int, int);
typedef int (*KelvoCOM_CloseFn)(void);
typedef int (*KelvoSetTimeOutFn)(int, int);
typedef int (*KelvoSetWndFn)(KelvoMessageOwner*);
typedef int (*KelvoFunction03Fn)(int, int, uint16_t*);
typedef int (*KelvoFunction06Fn)(int, int, int);
typedef int (*KelvoLastOutcomeFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KELVOLINK_H */
