/*
 * Dravink.dll: the binary interface between a host and the driver module.
 *
 * 32-bit x86 Windows only. Every function here, every entry of the driver's
 * table and every routine of the host that the driver calls is __stdcall:
 * arguments pushed right to left, the callee removes them. Each argument
 * takes one 32-bit slot, except a 64-bit float (8 bytes) and a method pointer
 * (two slots). Results: 8-bit in AL, 16-bit in AX, 32-bit in EAX, a one-byte
 * Boolean in AL (1 true, 0 false), a 64-bit float in ST(0). A larger result
 * is written into an area of the caller's whose address is the first
 * argument, ahead of the object (Self): it is pushed last and lies at [ESP+4]
 * on entry, Self at [ESP+8].
 *
 * Objects: an object is the address of a structure whose first 32-bit word
 * holds the address of its table of routines; position p is at byte offset
 * 4 * p of the table. The object itself is the first stack argument (after
 * a result area).
 *
 * Errors reach the host as Win32 structured exceptions (see "Exceptions").
 * Texts are Windows-1251.
 *
 * docs/reference.md describes every entry (what it sends, how long it may
 * block, its lock, its errors); docs/protocol.md the frames on the line.
 */
#ifndef DRAVINK_HOST_H
#define DRAVINK_HOST_H

#if !defined(_WIN32) || !(defined(_M_IX86) || defined(__i386__))
#error "dravink/host.h describes the 32-bit x86 Windows module"
#endif

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRAVINK_CALL __stdcall

/* Compile-time layout checks that work in C89, C11 and C++. */
#define DRAVINK_CHECK_(name, cond) typedef char dravink_check_##name[(cond) ? 1 : -1]

/* A Boolean argument: one 32-bit slot of which only the low byte counts
   (nonzero is true). A one-byte Boolean result is DravinkBool in AL. */
typedef uint32_t DravinkBoolArg;
typedef uint8_t DravinkBool;

/* ---------------------------------------------------------------- Exports */

/* Exported by name and ordinal, undecorated; nothing else is exported.
   Each call creates a new, independent driver and makes it the current one
   (the one the initialization dialog works on). Only bit 7 (0x80) of the low
   byte of flags has a meaning: split-nozzle mode of GetState. appWindow is
   the host's main window, owner of the windows the module opens.
   The module needs three free thread-local storage slots: with fewer,
   LoadLibrary fails with ERROR_DLL_INIT_FAILED (1114). A driver is never
   freed; each keeps at most 4.5 KiB for good, also after an unload. */
#define DRAVINK_EXPORT_GETDRIVER25 "GetDriver25"
#define DRAVINK_ORDINAL_GETDRIVER25 1 /* 32 bytes of arguments; the last five ignored */
#define DRAVINK_EXPORT_GETVM30 "GetVM30"
#define DRAVINK_ORDINAL_GETVM30 2 /* 12 bytes of arguments */
#define DRAVINK_FLAG_SPLIT_NOZZLES 0x80u

struct DravinkDriver;
struct DravinkPortManager;

typedef struct DravinkDriver*(DRAVINK_CALL* DravinkGetDriver25Fn)(
    uint32_t flags, void* appWindow, struct DravinkPortManager* portManager, uint32_t ignored1,
    uint32_t ignored2, uint32_t ignored3, uint32_t ignored4, uint32_t ignored5);
typedef struct DravinkDriver*(DRAVINK_CALL* DravinkGetVM30Fn)(
    uint32_t flags, void* appWindow, struct DravinkPortManager* portManager);

/* ------------------------------------------------------------- Exceptions */

/* A failed dispenser request (ESerialIO). EXCEPTION_NONCONTINUABLE; two
   parameters: [0] the address of the NUL-terminated Windows-1251 message,
   [1] its length in bytes. The text is static: it stays valid after the
   exception, for as long as the module is loaded. */
#define DRAVINK_EXCEPTION_SERIAL_IO 0xE0534552u
/* An entry without implementation (entry 0): the same parameters, with the
   message "Abstract Error". */
#define DRAVINK_EXCEPTION_ABSTRACT 0xE0414253u
/* The module ran out of memory: STATUS_NO_MEMORY, no parameters. From a
   factory, or from an entry that exchanges or locks on a thread whose record
   in the module (made on its first call) cannot be had; nothing is sent. */
#define DRAVINK_EXCEPTION_NO_MEMORY 0xC0000017u
/* No parameters. From a locking entry that would be its thread's 33rd hold
   of line locks (holds nest through the dialog and through entries called
   from inside the host's port manager; 32 at most); nothing is sent then.
   Otherwise any other failure inside the module, not raised in normal
   operation. */
#define DRAVINK_EXCEPTION_INTERNAL 0xE0494E54u
#define DRAVINK_EXCEPTION_PARAM_MESSAGE 0
#define DRAVINK_EXCEPTION_PARAM_LENGTH 1

/* A structured exception raised by one of the host's routines:
   - during a transfer (MakeRequest, Transfer, GetStatus within one
     exchange) it is consumed: the exchange takes GetError(transmit channel)
     as its result and nothing reaches the host;
   - from SetReplyCheck, SetReopenHandler, OpenPort (and from GetError after
     a consumed one) it reaches the host unchanged: the same code, flags and
     parameters, after the driver has released every lock it held. */

/* ---------------------------------------------------------------- Records */

/* What GetState writes; bytes 2 to 13 keep what the caller put there. */
typedef struct DravinkTrkState {
  uint16_t StateCode;   /* the state code in the low byte, 0 in the high byte */
  uint8_t Reserved[12]; /* not written */
  uint16_t StateNozzle; /* StateCode & 7 */
} DravinkTrkState;
DRAVINK_CHECK_(trk_state, sizeof(DravinkTrkState) == 16);

/* Made by the host's MakeRequest, handed back to its Transfer; the driver
   never looks inside. */
typedef struct DravinkTransferRequest {
  uint8_t Bytes[24];
} DravinkTransferRequest;
DRAVINK_CHECK_(transfer_request, sizeof(DravinkTransferRequest) == 24);

/* Method pointers: { code, data } passed by value in two slots, code at the
   lower address; called as code(data, arguments...). The validator and the
   reopen handler that a driver registers carry that driver (the object its
   factory returned) as their data. */

/* The reply validator. channel is 8 bits in a 32-bit slot; both lengths are
   read through their addresses; returns 1 when the reply is accepted. It
   stores the receive channel's status and error code through SetStatus and
   SetError before it returns. */
typedef DravinkBool(DRAVINK_CALL* DravinkReplyCheckCode)(void* data, uint32_t channel,
                                                         const uint8_t* reply, int32_t ignored,
                                                         const uint8_t* received,
                                                         const uint8_t* expected);
typedef struct DravinkReplyCheck {
  DravinkReplyCheckCode Code;
  void* Data;
} DravinkReplyCheck;

/* The reopen handler: opens channel - 1, then channel. */
typedef void(DRAVINK_CALL* DravinkReopenCode)(void* data, int32_t channel);
typedef struct DravinkReopenHandler {
  DravinkReopenCode Code;
  void* Data;
} DravinkReopenHandler;
DRAVINK_CHECK_(method_pointer, sizeof(DravinkReplyCheck) == 8 && sizeof(DravinkReopenHandler) == 8);

/* ----------------------------------------------------- Host port manager */

/* The host's object that owns the serial channels. The driver calls these
   positions of its table and no others. Line n sends on channel n and
   receives on channel n + 1. Any routine may raise a structured exception
   (see "Exceptions" for what the driver does with it). */
typedef struct DravinkPortManager {
  const struct DravinkPortManagerTable* Table;
} DravinkPortManager;

typedef void(DRAVINK_CALL* DravinkPortUnused)(void);

typedef struct DravinkPortManagerTable {
  DravinkPortUnused Position0;
  /* 1: the channel's error code; an exchange whose transfer raised returns it. */
  int32_t(DRAVINK_CALL* GetError)(DravinkPortManager* self, int32_t channel);
  /* 2: stores the channel's error code (the validator sets 0, 222, 223, 246). */
  void(DRAVINK_CALL* SetError)(DravinkPortManager* self, int32_t channel, int32_t code);
  /* 3: stores the channel's status (1 good, 3 exchange error). */
  void(DRAVINK_CALL* SetStatus)(DravinkPortManager* self, int32_t channel, uint32_t status);
  /* 4: the channel's status: 1 good, 2 no answer, 3 exchange error. */
  uint8_t(DRAVINK_CALL* GetStatus)(DravinkPortManager* self, int32_t channel);
  DravinkPortUnused Positions5To18[14];
  /* 19: every reply received on the channel goes to the validator before
     Transfer returns, on the thread that called Transfer. */
  void(DRAVINK_CALL* SetReplyCheck)(DravinkPortManager* self, int32_t channel,
                                    DravinkReplyCheck validator);
  DravinkPortUnused Position20;
  /* 21: the handler is called when the channel is to be opened again. */
  void(DRAVINK_CALL* SetReopenHandler)(DravinkPortManager* self, int32_t channel,
                                       DravinkReopenHandler handler);
  DravinkPortUnused Positions22To25[4];
  /* 26: sets up and opens the channel; the driver passes 3, 9600, 64, 3, 0
     (9600 bit/s). A failure is raised. */
  void(DRAVINK_CALL* OpenPort)(DravinkPortManager* self, int32_t channel, int32_t mode,
                               int32_t speed, int32_t buffer, int32_t format, int32_t flags);
  DravinkPortUnused Position27;
  /* 28: carries out the pair [receive, send]; count is 2. 0 on success. The
     reply lies at the start of the receive buffer, and the receive channel's
     status is set, when it returns. */
  int32_t(DRAVINK_CALL* Transfer)(DravinkPortManager* self, const DravinkTransferRequest* pair,
                                  int32_t count);
  /* 29: writes a request into *result (result area first, ahead of self).
     Receive form: (rx, rx, frame, 0, buffer, reply length, 2, 1).
     Send form: (tx, tx, frame, frame length, buffer, 0, 0, 0). */
  void(DRAVINK_CALL* MakeRequest)(DravinkTransferRequest* result, DravinkPortManager* self,
                                  int32_t channel, int32_t channel2, const uint8_t* frame,
                                  int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                  int32_t a, int32_t b);
} DravinkPortManagerTable;

#define DRAVINK_PM_GET_ERROR 1
#define DRAVINK_PM_SET_ERROR 2
#define DRAVINK_PM_SET_STATUS 3
#define DRAVINK_PM_GET_STATUS 4
#define DRAVINK_PM_SET_REPLY_CHECK 19
#define DRAVINK_PM_SET_REOPEN_HANDLER 21
#define DRAVINK_PM_OPEN_PORT 26
#define DRAVINK_PM_TRANSFER 28
#define DRAVINK_PM_MAKE_REQUEST 29
#define DRAVINK_PM_POSITIONS 30
#define DRAVINK_PM_CHECK_(name, pos) \
  DRAVINK_CHECK_(pm_##name, offsetof(DravinkPortManagerTable, name) == 4 * (pos))
DRAVINK_PM_CHECK_(GetError, DRAVINK_PM_GET_ERROR);
DRAVINK_PM_CHECK_(SetError, DRAVINK_PM_SET_ERROR);
DRAVINK_PM_CHECK_(SetStatus, DRAVINK_PM_SET_STATUS);
DRAVINK_PM_CHECK_(GetStatus, DRAVINK_PM_GET_STATUS);
DRAVINK_PM_CHECK_(SetReplyCheck, DRAVINK_PM_SET_REPLY_CHECK);
DRAVINK_PM_CHECK_(SetReopenHandler, DRAVINK_PM_SET_REOPEN_HANDLER);
DRAVINK_PM_CHECK_(OpenPort, DRAVINK_PM_OPEN_PORT);
DRAVINK_PM_CHECK_(Transfer, DRAVINK_PM_TRANSFER);
DRAVINK_PM_CHECK_(MakeRequest, DRAVINK_PM_MAKE_REQUEST);
DRAVINK_CHECK_(pm_table, sizeof(DravinkPortManagerTable) == 4 * DRAVINK_PM_POSITIONS);

/* ------------------------------------------------------------ Host menu */

/* A menu item of the host's main menu, as the driver's menu entry uses it
   (entry 24): the driver calls these positions of its table and no others.
   Texts are length-prefixed Windows-1251 (a length byte, then that many
   characters, at most 255, no terminator). Any routine may raise a
   structured exception: it reaches the host unchanged. */
typedef struct DravinkMenuItem {
  const struct DravinkMenuItemTable* Table;
} DravinkMenuItem;

/* The click event: code(data, sender), a method pointer. The driver hands
   the host { its routine, the driver object }; the host calls it with the
   clicked item (or whatever it passes as the sender) on its interface
   thread. */
typedef void(DRAVINK_CALL* DravinkClickCode)(void* data, void* sender);
typedef struct DravinkClickEvent {
  DravinkClickCode Code;
  void* Data;
} DravinkClickEvent;
DRAVINK_CHECK_(click_event, sizeof(DravinkClickEvent) == 8);

typedef struct DravinkMenuItemTable {
  /* 0: the number of direct children. */
  int32_t(DRAVINK_CALL* Count)(DravinkMenuItem* self);
  /* 1: the direct child at index, 0 to Count - 1. */
  DravinkMenuItem*(DRAVINK_CALL* Item)(DravinkMenuItem* self, int32_t index);
  /* 2: writes the caption into *result (result area first, ahead of self):
     a 256-byte area that receives the length byte and the characters. */
  void(DRAVINK_CALL* GetCaption)(uint8_t* result, DravinkMenuItem* self);
  /* 3, 4: set the caption and the hint from a length-prefixed text, which
     the host copies. */
  void(DRAVINK_CALL* SetCaption)(DravinkMenuItem* self, const uint8_t* caption);
  void(DRAVINK_CALL* SetHint)(DravinkMenuItem* self, const uint8_t* hint);
  /* 5: the help context; 6: the shortcut, 16 bits in a 32-bit slot (0: none). */
  void(DRAVINK_CALL* SetHelpContext)(DravinkMenuItem* self, int32_t context);
  void(DRAVINK_CALL* SetShortCut)(DravinkMenuItem* self, uint32_t shortCut);
  /* 7: the click event, by value in two slots. */
  void(DRAVINK_CALL* SetOnClick)(DravinkMenuItem* self, DravinkClickEvent onClick);
} DravinkMenuItemTable;

#define DRAVINK_MENU_COUNT 0
#define DRAVINK_MENU_ITEM 1
#define DRAVINK_MENU_GET_CAPTION 2
#define DRAVINK_MENU_SET_CAPTION 3
#define DRAVINK_MENU_SET_HINT 4
#define DRAVINK_MENU_SET_HELP_CONTEXT 5
#define DRAVINK_MENU_SET_SHORT_CUT 6
#define DRAVINK_MENU_SET_ON_CLICK 7
#define DRAVINK_MENU_POSITIONS 8
#define DRAVINK_MENU_CHECK_(name, pos) \
  DRAVINK_CHECK_(menu_##name, offsetof(DravinkMenuItemTable, name) == 4 * (pos))
DRAVINK_MENU_CHECK_(Count, DRAVINK_MENU_COUNT);
DRAVINK_MENU_CHECK_(Item, DRAVINK_MENU_ITEM);
DRAVINK_MENU_CHECK_(GetCaption, DRAVINK_MENU_GET_CAPTION);
DRAVINK_MENU_CHECK_(SetCaption, DRAVINK_MENU_SET_CAPTION);
DRAVINK_MENU_CHECK_(SetHint, DRAVINK_MENU_SET_HINT);
DRAVINK_MENU_CHECK_(SetHelpContext, DRAVINK_MENU_SET_HELP_CONTEXT);
DRAVINK_MENU_CHECK_(SetShortCut, DRAVINK_MENU_SET_SHORT_CUT);
DRAVINK_MENU_CHECK_(SetOnClick, DRAVINK_MENU_SET_ON_CLICK);
DRAVINK_CHECK_(menu_table, sizeof(DravinkMenuItemTable) == 4 * DRAVINK_MENU_POSITIONS);

/* The host's AddItem routine, a plain function: a new item under parent at
   index (-1: after the last), returned live. */
typedef DravinkMenuItem*(DRAVINK_CALL* DravinkAddItemFn)(DravinkMenuItem* parent, int32_t index);

/* -------------------------------------------------------- Driver entries */

/* The driver object the factories return; its table has 25 entries. line
   is 1 to 32, the transmit channel of a port pair; addr 0 to 99; amounts are
   64-bit floats (volumes in litres, money and prices in currency units).
   Each comment gives the bytes of arguments after Self. Entries that talk to
   a dispenser raise DRAVINK_EXCEPTION_SERIAL_IO when the request fails; read
   GetLinkStatus before using the values they returned (1: valid). Entries
   built on others (6 on 9, 15 on 19, 21 on 10, 22 on 4, 23 on 22) and the
   initialization dialog (21, 13, 4, 3) call them through Entries, the table
   the object holds when they run. */
typedef struct DravinkDriver {
  const struct DravinkEntries* Entries;
} DravinkDriver;

typedef DravinkDriver* DravinkSelf;

typedef struct DravinkEntries {
  /* 0: no implementation: raises DRAVINK_EXCEPTION_ABSTRACT. No arguments. */
  void(DRAVINK_CALL* Reserved0)(DravinkSelf self);
  /* 1 (0 + result area): writes the identification text "v2.50#" and the
     protocol's name (Windows-1251) as a length byte and its characters (23
     bytes), nothing more. Its "v2.50" is the version designation the host
     interface fixes, not the release: the release is the version record's
     file version (the project's version) and never changes this text. */
  void(DRAVINK_CALL* GetName)(uint8_t* result, DravinkSelf self);
  /* 2 (8): stores the low byte of status as the line's link status. */
  void(DRAVINK_CALL* SetLinkStatus)(DravinkSelf self, int32_t line, int32_t status);
  /* 3 (4): the line's link status: 1 good, 2 no answer, 3 error. */
  uint8_t(DRAVINK_CALL* GetLinkStatus)(DravinkSelf self, int32_t line);
  /* 4 (12): stops the dispenser when send is true; the result means nothing. */
  uint8_t(DRAVINK_CALL* Stop)(DravinkSelf self, int32_t line, int32_t addr, DravinkBoolArg send);
  /* 5 (4): does nothing. */
  void(DRAVINK_CALL* Nop5)(DravinkSelf self, int32_t ignored);
  /* 6 (16): the final volume and money of a fuelling. */
  void(DRAVINK_CALL* ReadResult)(DravinkSelf self, int32_t line, int32_t addr, double* volume,
                                 double* money);
  /* 7 (28): the totalizer of a nozzle; other is an 8-byte output. */
  void(DRAVINK_CALL* ReadTotal)(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                                double* total, uint64_t* other, int32_t ignored1, int32_t ignored2);
  /* 8 (28): does nothing. */
  void(DRAVINK_CALL* Nop8)(DravinkSelf self, int32_t ignored1, int32_t ignored2, int32_t ignored3,
                           int32_t ignored4, int32_t ignored5, int32_t ignored6, int32_t ignored7);
  /* 9 (12): the running volume (result, ST(0)) and money (written). */
  double(DRAVINK_CALL* ReadCurrent)(DravinkSelf self, int32_t line, int32_t addr, double* money);
  /* 10 (8): polls the dispenser; the state code in the low byte of AX. */
  uint16_t(DRAVINK_CALL* PollStatus)(DravinkSelf self, int32_t line, int32_t addr);
  /* 11 (28): the unit price of the selected nozzle, max(addr, nozzle). */
  void(DRAVINK_CALL* SetPrice)(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                               int32_t ignored1, int32_t ignored2, double price);
  /* 12 (12): does nothing. */
  void(DRAVINK_CALL* Nop12)(DravinkSelf self, int32_t ignored1, int32_t ignored2, int32_t ignored3);
  /* 13 (24): presets a dose by volume. */
  void(DRAVINK_CALL* SetDoseVolume)(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                                    int32_t ignored, double volume);
  /* 14 (24): presets a dose by money. */
  void(DRAVINK_CALL* SetDoseMoney)(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                                   int32_t ignored, double money);
  /* 15 (12): selects a nozzle without starting. */
  void(DRAVINK_CALL* SelectNozzle)(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle);
  /* 16 (4): registers the reopen handler for channels line and line + 1 and
     opens both. Port-manager exceptions pass through. */
  void(DRAVINK_CALL* InitLine)(DravinkSelf self, int32_t line);
  /* 17 (12), 18 (16): do nothing. */
  void(DRAVINK_CALL* Nop17)(DravinkSelf self, int32_t ignored1, int32_t ignored2, int32_t ignored3);
  void(DRAVINK_CALL* Nop18)(DravinkSelf self, int32_t ignored1, int32_t ignored2, int32_t ignored3,
                            int32_t ignored4);
  /* 19 (16): selects the nozzle and starts, unless noSend is true. */
  void(DRAVINK_CALL* Start)(DravinkSelf self, int32_t line, int32_t addr, int32_t nozzle,
                            DravinkBoolArg noSend);
  /* 20 (8): a driver parameter by number; 1 when paramNo is 1 to 7. */
  DravinkBool(DRAVINK_CALL* GetParam)(DravinkSelf self, int32_t paramNo, int32_t* paramValue);
  /* 21 (12 + result area): the state of the dispenser at addr. */
  void(DRAVINK_CALL* GetState)(DravinkTrkState* result, DravinkSelf self, int32_t line,
                               int32_t addr, int32_t ignored);
  /* 22 (16), 23 (16): Stop; the third argument is not used. */
  uint8_t(DRAVINK_CALL* StopEx)(DravinkSelf self, int32_t line, int32_t addr, int32_t ignored,
                                DravinkBoolArg send);
  uint8_t(DRAVINK_CALL* StopEx2)(DravinkSelf self, int32_t line, int32_t addr, int32_t third,
                                 DravinkBoolArg send);
  /* 24 (8): adds the entry "Инициализация ТРК Dravink" (caption and hint)
     under the first direct child of mainItems captioned "&ТРК" (Windows-1251,
     byte for byte), through addItem(that child, -1). Only the first call in
     the life of the loaded module looks at the menu, whatever it finds; a
     call that the host's exception ends does not count. Clicking the entry
     opens the initialization dialog, modal over appWindow, for the driver
     created last. */
  void(DRAVINK_CALL* AddMenu)(DravinkSelf self, DravinkMenuItem* mainItems,
                              DravinkAddItemFn addItem);
} DravinkEntries;

enum DravinkEntry {
  DRAVINK_RESERVED0 = 0,
  DRAVINK_GET_NAME = 1,
  DRAVINK_SET_LINK_STATUS = 2,
  DRAVINK_GET_LINK_STATUS = 3,
  DRAVINK_STOP = 4,
  DRAVINK_NOP5 = 5,
  DRAVINK_READ_RESULT = 6,
  DRAVINK_READ_TOTAL = 7,
  DRAVINK_NOP8 = 8,
  DRAVINK_READ_CURRENT = 9,
  DRAVINK_POLL_STATUS = 10,
  DRAVINK_SET_PRICE = 11,
  DRAVINK_NOP12 = 12,
  DRAVINK_SET_DOSE_VOLUME = 13,
  DRAVINK_SET_DOSE_MONEY = 14,
  DRAVINK_SELECT_NOZZLE = 15,
  DRAVINK_INIT_LINE = 16,
  DRAVINK_NOP17 = 17,
  DRAVINK_NOP18 = 18,
  DRAVINK_START = 19,
  DRAVINK_GET_PARAM = 20,
  DRAVINK_GET_STATE = 21,
  DRAVINK_STOP_EX = 22,
  DRAVINK_STOP_EX2 = 23,
  DRAVINK_ADD_MENU = 24,
  DRAVINK_ENTRIES = 25
};
DRAVINK_CHECK_(entries, sizeof(DravinkEntries) == 4 * DRAVINK_ENTRIES);
DRAVINK_CHECK_(entry_get_state, offsetof(DravinkEntries, GetState) == 4 * DRAVINK_GET_STATE);
DRAVINK_CHECK_(entry_add_menu, offsetof(DravinkEntries, AddMenu) == 4 * DRAVINK_ADD_MENU);

/* State codes: what GetState (entry 21) writes into StateCode and what
   PollStatus (entry 10) returns in AL. One byte: the class in bits 7 to 3,
   the nozzle the dispenser reported in bits 2 to 0. The names say what a
   dispenser in that class is doing; docs/reference.md ("State codes") gives
   the status character behind each and what the driver does with it. Read
   them only after GetLinkStatus has answered DRAVINK_STATUS_GOOD. */
#define DRAVINK_STATE_FREE 0xC0u          /* "1", "9": free; presets accepted */
#define DRAVINK_STATE_DOSE_TAKEN 0xC8u    /* "3": dose taken, waiting for start */
#define DRAVINK_STATE_FUELLING 0xD0u      /* "5", "7" (+ nozzle), "8": fuelling */
#define DRAVINK_STATE_DOSE_ENDED 0xD8u    /* "6" (+ nozzle): dose reached or stopped */
#define DRAVINK_STATE_NOZZLE_LIFTED 0xE0u /* "2" (+ nozzle): nozzle lifted, no dose */
#define DRAVINK_STATE_STARTED 0xE8u       /* "4" (+ nozzle): started, waiting for the nozzle */
/* What PollStatus returns when the reply was not good (link status 2 or 3):
   no class, never mistaken for DRAVINK_STATE_FREE. */
#define DRAVINK_STATE_UNKNOWN 0x00u
/* The class of a code (one of the six above) and its nozzle, 0 to 7. */
#define DRAVINK_STATE_CLASS(code) ((unsigned)(code)&0xF8u)
#define DRAVINK_STATE_NOZZLE(code) ((unsigned)(code)&0x07u)
/* Whether SetDoseVolume and SetDoseMoney send their request in this code:
   DRAVINK_STATE_FREE, or a nozzle 1 to 5 lifted. code is read twice. */
#define DRAVINK_STATE_ACCEPTS_PRESET(code)                  \
  ((unsigned)(code) == DRAVINK_STATE_FREE ||                \
   ((unsigned)(code) >= DRAVINK_STATE_NOZZLE_LIFTED + 1u && \
    (unsigned)(code) <= DRAVINK_STATE_NOZZLE_LIFTED + 5u))
/* Whether ReadResult reads the running counters (L, R) instead of T: a
   fuelling on nozzle 1 to 5. code is read twice. */
#define DRAVINK_STATE_READS_RUNNING(code)             \
  ((unsigned)(code) >= DRAVINK_STATE_FUELLING + 1u && \
   (unsigned)(code) <= DRAVINK_STATE_FUELLING + 5u)

/* Line-status values of GetLinkStatus and the port manager's GetStatus. */
#define DRAVINK_STATUS_GOOD 1
#define DRAVINK_STATUS_NO_ANSWER 2
#define DRAVINK_STATUS_ERROR 3

#ifdef __cplusplus
}
#endif

#endif /* DRAVINK_HOST_H */
