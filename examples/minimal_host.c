/*
 * minimal_host.c: a complete host of Dravink.dll in plain C, written from
 * dravink/host.h alone. Copy it and grow it.
 *
 *   minimal_host.exe COM5 [LITRES]
 *
 * It loads the module, hands it a port manager over the COM port, and runs
 * one fuelling on line 1 (channels 1 and 2), dispenser address 1, nozzle 1:
 * state, price, a volume preset (LITRES, 2 unless given), start, the running, final and total
 * readings. Each step prints the line's link status. Exit status 0 when
 * every step ran with link status 1, 1 otherwise, 2 on a usage error.
 *
 * Build (MinGW-w64, 32-bit):
 *   i686-w64-mingw32-gcc -std=c99 -pedantic -Wall -Wextra -I include \
 *     examples/minimal_host.c -static -o minimal_host.exe
 */
#include <windows.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravink/host.h"

#define LINE 1   /* sends on channel 1, receives on channel 2 */
#define ADDR 1   /* the dispenser's address on the line */
#define NOZZLE 1
#define CHANNELS 34 /* line 32 receives on channel 33 */

/* The host's own structured exceptions, in the shape of the module's:
   parameter 0 the message, parameter 1 its length. */
#define HOST_EXCEPTION_PORT 0xE0484F50u   /* OpenPort failed */
#define HOST_EXCEPTION_MISUSE 0xE0484F4Du /* an unused position was called */

/* ------------------------------------------------------- The port manager */

typedef struct Channel {
  int32_t error;
  uint8_t status;
  int opened;
  DravinkReplyCheck validator; /* Code 0: none registered */
  DravinkReopenHandler reopen;
} Channel;

/* The object the driver gets: its first word must be the table, so the
   DravinkPortManager comes first and the host's fields follow. */
typedef struct Ports {
  DravinkPortManager base;
  WCHAR path[32]; /* \\.\COMn: the one port of both channels */
  HANDLE handle;
  Channel channels[CHANNELS];
} Ports;

/* What MakeRequest packs into the 24 opaque bytes and Transfer unpacks. */
typedef struct Packed {
  const uint8_t* frame;
  uint8_t* buffer;
  int32_t channel;
  int32_t frameLength; /* 0 in the receive request */
  int32_t replyLength; /* 0 in the send request */
} Packed;
DRAVINK_CHECK_(packed_fits, sizeof(Packed) <= sizeof(DravinkTransferRequest));

static void Raise(DWORD code, const char* message) {
  ULONG_PTR params[2];
  params[DRAVINK_EXCEPTION_PARAM_MESSAGE] = (ULONG_PTR)message;
  params[DRAVINK_EXCEPTION_PARAM_LENGTH] = (ULONG_PTR)strlen(message);
  RaiseException(code, EXCEPTION_NONCONTINUABLE, 2, params);
}

/* The driver passes the channel as it is: never index outside the table. */
static Channel* At(DravinkPortManager* self, int32_t channel) {
  static Channel none; /* absorbs writes to channels the host does not have */
  Ports* ports = (Ports*)self;
  if (channel < 0 || channel >= CHANNELS) {
    memset(&none, 0, sizeof none);
    none.status = DRAVINK_STATUS_ERROR;
    return &none;
  }
  return &ports->channels[channel];
}

static int32_t DRAVINK_CALL GetError(DravinkPortManager* self, int32_t channel) {
  return At(self, channel)->error;
}

static void DRAVINK_CALL SetError(DravinkPortManager* self, int32_t channel, int32_t code) {
  At(self, channel)->error = code;
}

/* The status is one byte in a 32-bit slot. */
static void DRAVINK_CALL SetStatus(DravinkPortManager* self, int32_t channel, uint32_t status) {
  At(self, channel)->status = (uint8_t)status;
}

static uint8_t DRAVINK_CALL GetStatus(DravinkPortManager* self, int32_t channel) {
  return At(self, channel)->status;
}

/* A method pointer arrives by value, in two stack slots. */
static void DRAVINK_CALL SetReplyCheck(DravinkPortManager* self, int32_t channel,
                                       DravinkReplyCheck validator) {
  At(self, channel)->validator = validator;
}

static void DRAVINK_CALL SetReopenHandler(DravinkPortManager* self, int32_t channel,
                                          DravinkReopenHandler handler) {
  At(self, channel)->reopen = handler;
}

/* Both channels of the line are the same port: the first OpenPort opens it
   (exclusively: share mode 0), the second finds it open. A failure is
   raised; the driver lets it pass through InitLine to the host. */
static void DRAVINK_CALL OpenPort(DravinkPortManager* self, int32_t channel, int32_t mode,
                                  int32_t speed, int32_t buffer, int32_t format, int32_t flags) {
  Ports* ports = (Ports*)self;
  DCB dcb;
  (void)mode, (void)buffer, (void)format, (void)flags;
  if (channel < 0 || channel >= CHANNELS) Raise(HOST_EXCEPTION_PORT, "no such channel");
  if (ports->handle == INVALID_HANDLE_VALUE) {
    HANDLE h = CreateFileW(ports->path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0,
                           NULL);
    if (h == INVALID_HANDLE_VALUE) Raise(HOST_EXCEPTION_PORT, "cannot open the COM port");
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!SetupComm(h, 1024, 1024) || !GetCommState(h, &dcb)) {
      CloseHandle(h);
      Raise(HOST_EXCEPTION_PORT, "not a serial port");
    }
    /* 9600 bit/s (the driver asks for it), 8 data bits, no parity, one stop
       bit, no flow control of either kind. */
    dcb.BaudRate = speed > 0 ? (DWORD)speed : CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE; /* held on: line converters draw power from it */
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) {
      CloseHandle(h);
      Raise(HOST_EXCEPTION_PORT, "cannot set up the COM port");
    }
    ports->handle = h;
  }
  ports->channels[channel].opened = 1;
  ports->channels[channel].status = DRAVINK_STATUS_GOOD;
  ports->channels[channel].error = 0;
}

/* The result (24 bytes) goes into the caller's area, pushed ahead of self. */
static void DRAVINK_CALL MakeRequest(DravinkTransferRequest* result, DravinkPortManager* self,
                                     int32_t channel, int32_t channel2, const uint8_t* frame,
                                     int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                     int32_t a, int32_t b) {
  Packed p;
  (void)self, (void)channel2, (void)a, (void)b;
  memset(&p, 0, sizeof p);
  p.frame = frame;
  p.buffer = buffer;
  p.channel = channel;
  p.frameLength = frameLength;
  p.replyLength = replyLength;
  memset(result, 0, sizeof *result);
  memcpy(result->Bytes, &p, sizeof p);
}

/* Wire time of n bytes at 9600 bit/s, 10 bits a byte, in whole ms. */
static DWORD WireMs(int32_t n) { return (DWORD)((n * 10 * 1000 + 9599) / 9600); }

static int32_t Fail(Channel* rx, uint8_t status, int32_t error) {
  rx->status = status;
  rx->error = error;
  return error;
}

/* The pair is [receive, send]: send the frame, read the reply, and hand the
   reply to the validator before returning. The status of the receive
   channel tells the driver what happened: 2 when nothing came. */
static int32_t DRAVINK_CALL Transfer(DravinkPortManager* self, const DravinkTransferRequest* pair,
                                     int32_t count) {
  Ports* ports = (Ports*)self;
  Packed rx, tx;
  Channel* in;
  COMMTIMEOUTS timeouts;
  DWORD sent = 0, got = 0;
  uint8_t received, expected;
  if (count != 2) return 1;
  memcpy(&rx, pair[0].Bytes, sizeof rx);
  memcpy(&tx, pair[1].Bytes, sizeof tx);
  in = At(self, rx.channel);
  if (rx.replyLength < 0 || rx.replyLength > 255 || tx.frameLength < 0)
    return Fail(in, DRAVINK_STATUS_ERROR, 4);
  if (ports->handle == INVALID_HANDLE_VALUE || !At(self, tx.channel)->opened || !in->opened)
    return Fail(in, DRAVINK_STATUS_ERROR, 1);

  /* A late reply to an earlier request is not this one's. */
  PurgeComm(ports->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  /* Total timeouts only: ReadFile returns with every byte asked for, or at
     the deadline with what came (the wire time of request and reply, and
     250 ms for the dispenser to answer). */
  memset(&timeouts, 0, sizeof timeouts);
  timeouts.WriteTotalTimeoutConstant = WireMs(tx.frameLength) + 250;
  timeouts.ReadTotalTimeoutConstant = WireMs(tx.frameLength + rx.replyLength) + 250;
  if (!SetCommTimeouts(ports->handle, &timeouts) ||
      !WriteFile(ports->handle, tx.frame, (DWORD)tx.frameLength, &sent, NULL) ||
      sent != (DWORD)tx.frameLength)
    return Fail(in, DRAVINK_STATUS_ERROR, 2);
  if (rx.replyLength > 0 &&
      !ReadFile(ports->handle, rx.buffer, (DWORD)rx.replyLength, &got, NULL))
    return Fail(in, DRAVINK_STATUS_ERROR, 2);
  if (got == 0 && rx.replyLength > 0) {
    Fail(in, DRAVINK_STATUS_NO_ANSWER, 3);
    return 0;
  }
  if (in->validator.Code == NULL) {
    Fail(in, got == (DWORD)rx.replyLength ? DRAVINK_STATUS_GOOD : DRAVINK_STATUS_ERROR, 0);
    return 0;
  }
  /* The validator reads both lengths through their addresses, one byte
     each; a short reply too goes to it: it tells it by the length. It sets
     the receive channel's status and error itself. */
  received = (uint8_t)got;
  expected = (uint8_t)rx.replyLength;
  in->validator.Code(in->validator.Data, (uint32_t)(uint8_t)rx.channel, rx.buffer, 0, &received,
                     &expected);
  return 0;
}

/* The positions the driver never calls. Whatever arguments a caller
   pushed, returning would leave them on the stack (__stdcall: the callee
   pops them), so this never returns: it reports the misuse and raises. */
static void DRAVINK_CALL Misuse(void) {
  fputs("port manager: an unused position was called\n", stderr);
  Raise(HOST_EXCEPTION_MISUSE, "unused port-manager position");
}

static DravinkPortManagerTable table;

static void PortsInit(Ports* ports, const char* name) {
  static const WCHAR device[] = L"\\\\.\\"; /* "\\.\" reaches COM10 and above too */
  size_t i;
  /* Every position is filled: the unused ones with Misuse. */
  table.Position0 = Misuse;
  for (i = 0; i < 14; ++i) table.Positions5To18[i] = Misuse;
  table.Position20 = Misuse;
  for (i = 0; i < 4; ++i) table.Positions22To25[i] = Misuse;
  table.Position27 = Misuse;
  table.GetError = GetError;
  table.SetError = SetError;
  table.SetStatus = SetStatus;
  table.GetStatus = GetStatus;
  table.SetReplyCheck = SetReplyCheck;
  table.SetReopenHandler = SetReopenHandler;
  table.OpenPort = OpenPort;
  table.Transfer = Transfer;
  table.MakeRequest = MakeRequest;

  memset(ports, 0, sizeof *ports);
  ports->base.Table = &table;
  ports->handle = INVALID_HANDLE_VALUE;
  memcpy(ports->path, device, sizeof device);
  MultiByteToWideChar(CP_ACP, 0, name, -1, ports->path + 4,
                      (int)(sizeof ports->path / sizeof ports->path[0]) - 4);
}

/* ------------------------------------------------ Catching the exceptions */

/*
 * The module reports a failed request by raising a Win32 structured
 * exception (DRAVINK_EXCEPTION_SERIAL_IO). MSVC catches it with
 * __try/__except; C under MinGW has no __try, so this guard does the same
 * by hand, the way the system does it on 32-bit x86 (the guard lives on
 * the calling thread's stack, so each thread has its own):
 *
 * - A handler frame is pushed on the thread's chain of frames (the
 *   ExceptionList of the thread's TIB, fs:[0]). The frame is a local of the
 *   guarded call, so it lies above every frame of the module's.
 * - When the module raises, the system walks the chain from the innermost
 *   frame: the module's own frames pass, then ours is asked. For an
 *   exception it does not catch it answers "continue search".
 * - For one it catches it copies the code and the parameters (the record
 *   lies on the stack about to be left), calls RtlUnwind, which runs the
 *   unwind of every frame inside ours and makes ours the innermost again,
 *   and then longjmp's back into the guarded call, which pops the frame.
 *
 * A vectored handler would not do: it runs before the module's own frames
 * are asked, and jumping out of it would skip their unwinding.
 */
typedef struct Guard {
  EXCEPTION_REGISTRATION_RECORD frame; /* first: the handler gets its address */
  jmp_buf resume;
  /* Written by the handler between setjmp and longjmp: volatile. */
  volatile DWORD code;
  const char* volatile message;
  volatile size_t length;
} Guard;

static EXCEPTION_DISPOSITION NTAPI GuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                CONTEXT* context, void* dispatcher) {
  Guard* guard = (Guard*)frame;
  (void)context, (void)dispatcher;
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch; /* being unwound: nothing to release */
  if (record->ExceptionCode != DRAVINK_EXCEPTION_SERIAL_IO &&
      record->ExceptionCode != DRAVINK_EXCEPTION_ABSTRACT &&
      record->ExceptionCode != HOST_EXCEPTION_PORT && record->ExceptionCode != HOST_EXCEPTION_MISUSE)
    return ExceptionContinueSearch; /* not ours: a crash stays a crash */
  guard->code = record->ExceptionCode;
  guard->message = NULL;
  guard->length = 0;
  if (record->NumberParameters >= 2) {
    guard->message = (const char*)record->ExceptionInformation[DRAVINK_EXCEPTION_PARAM_MESSAGE];
    guard->length = (size_t)record->ExceptionInformation[DRAVINK_EXCEPTION_PARAM_LENGTH];
  }
  RtlUnwind(frame, NULL, record, NULL);
  /* Our frame is the innermost again, as it was when setjmp ran: the C
     library's longjmp finds nothing more to unwind. */
  longjmp(guard->resume, 1);
}

typedef struct Host {
  DravinkDriver* driver;
  double dose;
  DravinkTrkState state;
  double volume, money, total;
  uint64_t other;
} Host;

typedef void (*Step)(Host* host);

/* GCC 12 takes the fs-relative read inside NtCurrentTeb for an access
   through a null pointer (-Warray-bounds); it is not one. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
static NT_TIB* ThreadTib(void) { return (NT_TIB*)NtCurrentTeb(); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

/* Runs step under the guard; 1 when it returned, 0 when it raised. */
static int Guarded(Host* host, Step step, Guard* guard) {
  NT_TIB* tib = ThreadTib();
  int returned;
  guard->frame.Handler = GuardHandler;
  guard->frame.Next = tib->ExceptionList;
  tib->ExceptionList = &guard->frame;
  if (setjmp(guard->resume) == 0) {
    step(host);
    returned = 1;
  } else {
    returned = 0;
  }
  tib->ExceptionList = guard->frame.Next;
  return returned;
}

/* ------------------------------------------------------------ The steps */

static void DoInitLine(Host* h) { h->driver->Entries->InitLine(h->driver, LINE); }
static void DoGetState(Host* h) {
  /* GetState's 16-byte result goes into our area, passed ahead of Self. */
  h->driver->Entries->GetState(&h->state, h->driver, LINE, ADDR, 0);
}
static void DoSetPrice(Host* h) {
  h->driver->Entries->SetPrice(h->driver, LINE, ADDR, NOZZLE, 0, 0, 45.60);
}
static void DoSetDoseVolume(Host* h) {
  h->driver->Entries->SetDoseVolume(h->driver, LINE, ADDR, NOZZLE, 0, h->dose);
}
static void DoStart(Host* h) { h->driver->Entries->Start(h->driver, LINE, ADDR, NOZZLE, 0); }
static void DoReadCurrent(Host* h) {
  /* The volume comes back in ST(0), the money through the pointer. */
  h->volume = h->driver->Entries->ReadCurrent(h->driver, LINE, ADDR, &h->money);
}
static void DoReadResult(Host* h) {
  h->driver->Entries->ReadResult(h->driver, LINE, ADDR, &h->volume, &h->money);
}
static void DoReadTotal(Host* h) {
  h->driver->Entries->ReadTotal(h->driver, LINE, ADDR, NOZZLE, &h->total, &h->other, 0, 0);
}

/* One step: runs it, prints what it gave and the link status. 1 when it
   returned with link status 1. */
static int Run(Host* host, const char* name, Step step) {
  Guard guard;
  uint8_t link;
  if (!Guarded(host, step, &guard)) {
    /* The message is Windows-1251 and static in the module: printed as it is. */
    printf("%s: raised 0x%08lX: %.*s\n", name, (unsigned long)guard.code, (int)guard.length,
           guard.message ? guard.message : "");
    printf("%s: link %u\n", name, (unsigned)host->driver->Entries->GetLinkStatus(host->driver, LINE));
    return 0;
  }
  link = host->driver->Entries->GetLinkStatus(host->driver, LINE);
  if (step == DoGetState)
    printf("%s: state 0x%02X nozzle %u\n", name, (unsigned)(host->state.StateCode & 0xFF),
           (unsigned)host->state.StateNozzle);
  else if (step == DoReadCurrent || step == DoReadResult)
    printf("%s: volume %.2f money %.2f\n", name, host->volume, host->money);
  else if (step == DoReadTotal)
    printf("%s: total %.2f\n", name, host->total);
  printf("%s: link %u\n", name, (unsigned)link);
  fflush(stdout);
  return link == DRAVINK_STATUS_GOOD;
}

/* The dose runs (0xD0 to 0xDF); it is over when the code leaves them. */
static int Fuelling(const Host* h) { return (h->state.StateCode & 0xF0) == 0xD0; }

int main(int argc, char** argv) {
  static Ports ports;
  Host host;
  HMODULE module;
  DravinkGetVM30Fn getVM30;
  int i, seen;

  char* end = NULL;

  memset(&host, 0, sizeof host);
  host.dose = 2.0;
  if (argc == 3) host.dose = strtod(argv[2], &end);
  if (argc < 2 || argc > 3 || strlen(argv[1]) > 20 || (argc == 3 && (end == argv[2] || *end))) {
    fprintf(stderr, "usage: minimal_host COMn [LITRES]\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  PortsInit(&ports, argv[1]);

  module = LoadLibraryW(L"Dravink.dll");
  if (module == NULL) {
    printf("LoadLibrary: Dravink.dll not found (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  /* FARPROC to the factory's type: the usual GetProcAddress cast, through
     void (*)(void) so that GCC does not warn. */
  getVM30 = (DravinkGetVM30Fn)(void (*)(void))GetProcAddress(module, DRAVINK_EXPORT_GETVM30);
  if (getVM30 == NULL) {
    printf("GetProcAddress: no %s\n", DRAVINK_EXPORT_GETVM30);
    return 1;
  }
  /* flags 0: whole-dispenser states (no split-nozzle mode). */
  host.driver = getVM30(0, GetConsoleWindow(), &ports.base);
  printf("GetVM30: driver %p\n", (void*)host.driver);

  if (!Run(&host, "InitLine", DoInitLine) || !Run(&host, "GetState", DoGetState) ||
      !Run(&host, "SetPrice", DoSetPrice) || !Run(&host, "SetDoseVolume", DoSetDoseVolume) ||
      !Run(&host, "Start", DoStart))
    return 1;
  /* Poll until the dose is over (at most about 30 s); the readings follow. */
  for (i = 0, seen = 0; i < 100; ++i) {
    if (!Run(&host, "GetState", DoGetState)) return 1;
    if (Fuelling(&host)) {
      seen = 1;
      if (!Run(&host, "ReadCurrent", DoReadCurrent)) return 1;
    } else if (seen || (host.state.StateCode & 0xFF) == 0xC0) {
      break;
    }
    Sleep(100);
  }
  if (!Run(&host, "ReadResult", DoReadResult) || !Run(&host, "ReadTotal", DoReadTotal)) return 1;
  puts("done");
  if (ports.handle != INVALID_HANDLE_VALUE) CloseHandle(ports.handle);
  return 0;
}
