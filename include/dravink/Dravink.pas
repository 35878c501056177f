{
  Dravink.pas: the binary interface of Dravink.dll for Pascal hosts, the
  counterpart of dravink/host.h (read its comments for what each entry and
  routine does), with the helpers a Pascal host needs: the module's
  exceptions as Pascal exceptions, a base port manager, and a driver class
  whose methods call the table.

  32-bit x86 Windows only. Builds with Free Pascal 3.2 in mode delphi or
  mode objfpc (objfpc when the compiler is in another mode) and with Delphi
  7 and later.

  How it is written, and why:
  - Every table is a packed record of plain stdcall procedure types; Self
    and a result area are explicit parameters, result area first, as in
    host.h. No methods and no hidden results: compilers differ on where a
    hidden result address goes (Free Pascal puts it after Self for a method,
    ahead of the first parameter for a plain procedure type), and the module
    expects it ahead of Self.
  - Records are packed, and every field lies on its natural boundary, so
    packed and C layout are the same and no ALIGN setting matters.
  - Method pointers (validator, reopen handler, click event) are records
    (Code, Data) passed by value, not "of object" types, whose passing
    differs between compilers.
  - Outputs of entries are var parameters (an address in one slot);
    length-prefixed texts are ShortString, the same bytes.
  - Constants keep host.h's names; texts are given as their Windows-1251
    bytes, never as string literals that a Unicode compiler would convert.
  - The layout is checked at compile time where Pascal can (sizes), and a
    test compares every position, size and constant with host.h.

  A structured exception that the module raises reaches a Pascal host with
  its message through this unit's guard (TDravink's methods, DravinkInvoke):
  Free Pascal's own exceptions on i386-win32 are not structured exceptions
  (it sees a module's only in its last-chance filter, without the message),
  and a routine of the host that the module calls must not let a Pascal
  exception escape into the module (TDravinkPortManagerBase and
  DravinkRaiseHost turn it into a structured one and back), nor let a
  structured exception unwind through one of its open try blocks.
}

{ Free Pascal: the host's mode when it is delphi or objfpc (classes need one
  of them), else objfpc. }
{$IFDEF FPC}
  {$IF NOT DEFINED(FPC_DELPHI) AND NOT DEFINED(FPC_OBJFPC)}
    {$MODE OBJFPC}
  {$IFEND}
{$ENDIF}
unit Dravink;

{$IFDEF FPC}
  {$ASMMODE INTEL}
{$ENDIF}
{$H+}
{$R-}
{$Q-}

interface

uses
  Windows, SysUtils;

const
  { Exports }
  DRAVINK_EXPORT_GETDRIVER25 = 'GetDriver25';
  DRAVINK_ORDINAL_GETDRIVER25 = 1;
  DRAVINK_EXPORT_GETVM30 = 'GetVM30';
  DRAVINK_ORDINAL_GETVM30 = 2;
  DRAVINK_FLAG_SPLIT_NOZZLES = $80;

  { Exceptions: ESerialIO, entry 0, out of memory, anything else }
  DRAVINK_EXCEPTION_SERIAL_IO = LongWord($E0534552);
  DRAVINK_EXCEPTION_ABSTRACT = LongWord($E0414253);
  DRAVINK_EXCEPTION_NO_MEMORY = LongWord($C0000017);
  DRAVINK_EXCEPTION_INTERNAL = LongWord($E0494E54);
  DRAVINK_EXCEPTION_PARAM_MESSAGE = 0;
  DRAVINK_EXCEPTION_PARAM_LENGTH = 1;

  { Port-manager positions }
  DRAVINK_PM_GET_ERROR = 1;
  DRAVINK_PM_SET_ERROR = 2;
  DRAVINK_PM_SET_STATUS = 3;
  DRAVINK_PM_GET_STATUS = 4;
  DRAVINK_PM_SET_REPLY_CHECK = 19;
  DRAVINK_PM_SET_REOPEN_HANDLER = 21;
  DRAVINK_PM_OPEN_PORT = 26;
  DRAVINK_PM_TRANSFER = 28;
  DRAVINK_PM_MAKE_REQUEST = 29;
  DRAVINK_PM_POSITIONS = 30;

  { Menu-item positions }
  DRAVINK_MENU_COUNT = 0;
  DRAVINK_MENU_ITEM = 1;
  DRAVINK_MENU_GET_CAPTION = 2;
  DRAVINK_MENU_SET_CAPTION = 3;
  DRAVINK_MENU_SET_HINT = 4;
  DRAVINK_MENU_SET_HELP_CONTEXT = 5;
  DRAVINK_MENU_SET_SHORT_CUT = 6;
  DRAVINK_MENU_SET_ON_CLICK = 7;
  DRAVINK_MENU_POSITIONS = 8;

  { Driver entries }
  DRAVINK_RESERVED0 = 0;
  DRAVINK_GET_NAME = 1;
  DRAVINK_SET_LINK_STATUS = 2;
  DRAVINK_GET_LINK_STATUS = 3;
  DRAVINK_STOP = 4;
  DRAVINK_NOP5 = 5;
  DRAVINK_READ_RESULT = 6;
  DRAVINK_READ_TOTAL = 7;
  DRAVINK_NOP8 = 8;
  DRAVINK_READ_CURRENT = 9;
  DRAVINK_POLL_STATUS = 10;
  DRAVINK_SET_PRICE = 11;
  DRAVINK_NOP12 = 12;
  DRAVINK_SET_DOSE_VOLUME = 13;
  DRAVINK_SET_DOSE_MONEY = 14;
  DRAVINK_SELECT_NOZZLE = 15;
  DRAVINK_INIT_LINE = 16;
  DRAVINK_NOP17 = 17;
  DRAVINK_NOP18 = 18;
  DRAVINK_START = 19;
  DRAVINK_GET_PARAM = 20;
  DRAVINK_GET_STATE = 21;
  DRAVINK_STOP_EX = 22;
  DRAVINK_STOP_EX2 = 23;
  DRAVINK_ADD_MENU = 24;
  DRAVINK_ENTRIES = 25;

  { State codes (GetState's StateCode, PollStatus's AL) }
  DRAVINK_STATE_FREE = $C0;
  DRAVINK_STATE_DOSE_TAKEN = $C8;
  DRAVINK_STATE_FUELLING = $D0;
  DRAVINK_STATE_DOSE_ENDED = $D8;
  DRAVINK_STATE_NOZZLE_LIFTED = $E0;
  DRAVINK_STATE_STARTED = $E8;
  DRAVINK_STATE_UNKNOWN = $00;

  { Link statuses (GetLinkStatus, the port manager's GetStatus) }
  DRAVINK_STATUS_GOOD = 1;
  DRAVINK_STATUS_NO_ANSWER = 2;
  DRAVINK_STATUS_ERROR = 3;

  { Texts of the menu entry, length-prefixed Windows-1251: the parent the
    module looks for, "&ТРК", and the caption and hint it gives its entry,
    "Инициализация ТРК Dravink". }
  DRAVINK_MENU_PARENT_CAPTION: array[0..4] of Byte = (4, $26, $D2, $D0, $CA);
  DRAVINK_MENU_ENTRY_CAPTION: array[0..25] of Byte = (25,
    $C8, $ED, $E8, $F6, $E8, $E0, $EB, $E8, $E7, $E0, $F6, $E8, $FF, $20,
    $D2, $D0, $CA, $20, $44, $72, $61, $76, $69, $6E, $6B);

  { The structured exception that carries a Pascal exception of the host's
    through the module (DravinkRaiseHost): parameters 0 and 1 as the
    module's, 2 the exception object. }
  DRAVINK_HOST_EXCEPTION_PASCAL = LongWord($E0504153);
  { Raised by the port manager's positions that the driver never calls. }
  DRAVINK_HOST_EXCEPTION_UNUSED = LongWord($E0554E55);

type
  TDravinkBoolArg = LongWord; { a Boolean argument: the low byte counts }
  TDravinkBool = Byte;        { a Boolean result in AL: 1 true, 0 false }

  PDravinkDriver = ^TDravinkDriver;
  PDravinkEntries = ^TDravinkEntries;
  PDravinkPortManager = ^TDravinkPortManager;
  PDravinkPortManagerTable = ^TDravinkPortManagerTable;
  PDravinkMenuItem = ^TDravinkMenuItem;
  PDravinkMenuItemTable = ^TDravinkMenuItemTable;
  PDravinkTransferRequest = ^TDravinkTransferRequest;
  PTrkState = ^TTrkState;
  PDravinkBytes = ^TDravinkBytes;
  TDravinkBytes = array[0..MaxInt div 2] of Byte;

  { Exports }
  TDravinkGetDriver25 = function(Flags: LongWord; AppWindow: Pointer;
    PortManager: PDravinkPortManager; Ignored1, Ignored2, Ignored3, Ignored4,
    Ignored5: LongWord): PDravinkDriver; stdcall;
  TDravinkGetVM30 = function(Flags: LongWord; AppWindow: Pointer;
    PortManager: PDravinkPortManager): PDravinkDriver; stdcall;

  { Records }
  TTrkState = packed record
    StateCode: Word;               { the state code in the low byte }
    Reserved: array[0..11] of Byte; { not written }
    StateNozzle: Word;             { StateCode and 7 }
  end;
  TDravinkTrkState = TTrkState;

  TDravinkTransferRequest = packed record
    Bytes: array[0..23] of Byte;
  end;

  { Method pointers: Code(Data, arguments...) }
  TDravinkReplyCheckCode = function(Data: Pointer; Channel: LongWord; Reply: PDravinkBytes;
    Ignored: LongInt; var Received, Expected: Byte): TDravinkBool; stdcall;
  TDravinkReplyCheck = packed record
    Code: TDravinkReplyCheckCode;
    Data: Pointer;
  end;
  TDravinkReopenCode = procedure(Data: Pointer; Channel: LongInt); stdcall;
  TDravinkReopenHandler = packed record
    Code: TDravinkReopenCode;
    Data: Pointer;
  end;

  { Host port manager }
  TDravinkPortManager = packed record
    Table: PDravinkPortManagerTable;
  end;
  TDravinkPortUnused = procedure; stdcall;
  TDravinkPmGetError = function(Self: PDravinkPortManager; Channel: LongInt): LongInt; stdcall;
  TDravinkPmSetError = procedure(Self: PDravinkPortManager; Channel, Code: LongInt); stdcall;
  TDravinkPmSetStatus = procedure(Self: PDravinkPortManager; Channel: LongInt;
    Status: LongWord); stdcall;
  TDravinkPmGetStatus = function(Self: PDravinkPortManager; Channel: LongInt): Byte; stdcall;
  TDravinkPmSetReplyCheck = procedure(Self: PDravinkPortManager; Channel: LongInt;
    Validator: TDravinkReplyCheck); stdcall;
  TDravinkPmSetReopenHandler = procedure(Self: PDravinkPortManager; Channel: LongInt;
    Handler: TDravinkReopenHandler); stdcall;
  TDravinkPmOpenPort = procedure(Self: PDravinkPortManager; Channel, Mode, Speed, Buffer,
    Format, Flags: LongInt); stdcall;
  { Pair: [receive, send] }
  TDravinkPmTransfer = function(Self: PDravinkPortManager; Pair: PDravinkTransferRequest;
    Count: LongInt): LongInt; stdcall;
  TDravinkPmMakeRequest = procedure(var Result: TDravinkTransferRequest;
    Self: PDravinkPortManager; Channel, Channel2: LongInt; Frame: PDravinkBytes;
    FrameLength: LongInt; Buffer: PDravinkBytes; ReplyLength, A, B: LongInt); stdcall;
  TDravinkPortManagerTable = packed record
    Position0: TDravinkPortUnused;
    GetError: TDravinkPmGetError;
    SetError: TDravinkPmSetError;
    SetStatus: TDravinkPmSetStatus;
    GetStatus: TDravinkPmGetStatus;
    Positions5To18: array[5..18] of TDravinkPortUnused;
    SetReplyCheck: TDravinkPmSetReplyCheck;
    Position20: TDravinkPortUnused;
    SetReopenHandler: TDravinkPmSetReopenHandler;
    Positions22To25: array[22..25] of TDravinkPortUnused;
    OpenPort: TDravinkPmOpenPort;
    Position27: TDravinkPortUnused;
    Transfer: TDravinkPmTransfer;
    MakeRequest: TDravinkPmMakeRequest;
  end;

  { Host menu }
  TDravinkMenuItem = packed record
    Table: PDravinkMenuItemTable;
  end;
  TDravinkClickCode = procedure(Data: Pointer; Sender: Pointer); stdcall;
  TDravinkClickEvent = packed record
    Code: TDravinkClickCode;
    Data: Pointer;
  end;
  TDravinkMenuCount = function(Self: PDravinkMenuItem): LongInt; stdcall;
  TDravinkMenuItemAt = function(Self: PDravinkMenuItem; Index: LongInt): PDravinkMenuItem; stdcall;
  TDravinkMenuGetCaption = procedure(var Result: ShortString; Self: PDravinkMenuItem); stdcall;
  TDravinkMenuSetText = procedure(Self: PDravinkMenuItem; Text: PShortString); stdcall;
  TDravinkMenuSetHelpContext = procedure(Self: PDravinkMenuItem; Context: LongInt); stdcall;
  TDravinkMenuSetShortCut = procedure(Self: PDravinkMenuItem; ShortCut: LongWord); stdcall;
  TDravinkMenuSetOnClick = procedure(Self: PDravinkMenuItem; OnClick: TDravinkClickEvent); stdcall;
  TDravinkMenuItemTable = packed record
    Count: TDravinkMenuCount;
    Item: TDravinkMenuItemAt;
    GetCaption: TDravinkMenuGetCaption;
    SetCaption: TDravinkMenuSetText;
    SetHint: TDravinkMenuSetText;
    SetHelpContext: TDravinkMenuSetHelpContext;
    SetShortCut: TDravinkMenuSetShortCut;
    SetOnClick: TDravinkMenuSetOnClick;
  end;
  TDravinkAddItem = function(Parent: PDravinkMenuItem; Index: LongInt): PDravinkMenuItem; stdcall;

  { Driver entries; the comment gives the bytes of arguments after Self. }
  TDravinkDriver = packed record
    Entries: PDravinkEntries;
  end;
  TDravinkSelf = PDravinkDriver;
  TDravinkReserved0 = procedure(Self: TDravinkSelf); stdcall;                      { 0 }
  TDravinkGetName = procedure(var Result: ShortString; Self: TDravinkSelf); stdcall; { 0 + area }
  TDravinkSetLinkStatus = procedure(Self: TDravinkSelf; Line, Status: LongInt); stdcall; { 8 }
  TDravinkGetLinkStatus = function(Self: TDravinkSelf; Line: LongInt): Byte; stdcall; { 4 }
  TDravinkStop = function(Self: TDravinkSelf; Line, Addr: LongInt;
    Send: TDravinkBoolArg): Byte; stdcall;                                            { 12 }
  TDravinkNop5 = procedure(Self: TDravinkSelf; Ignored: LongInt); stdcall;          { 4 }
  TDravinkReadResult = procedure(Self: TDravinkSelf; Line, Addr: LongInt;
    var Volume, Money: Double); stdcall;                                              { 16 }
  TDravinkReadTotal = procedure(Self: TDravinkSelf; Line, Addr, Nozzle: LongInt;
    var Total: Double; var Other: Int64; Ignored1, Ignored2: LongInt); stdcall;      { 28 }
  TDravinkNop8 = procedure(Self: TDravinkSelf; Ignored1, Ignored2, Ignored3, Ignored4,
    Ignored5, Ignored6, Ignored7: LongInt); stdcall;                                 { 28 }
  TDravinkReadCurrent = function(Self: TDravinkSelf; Line, Addr: LongInt;
    var Money: Double): Double; stdcall;                                             { 12, ST(0) }
  TDravinkPollStatus = function(Self: TDravinkSelf; Line, Addr: LongInt): Word; stdcall; { 8 }
  TDravinkSetPrice = procedure(Self: TDravinkSelf; Line, Addr, Nozzle, Ignored1,
    Ignored2: LongInt; Price: Double); stdcall;                                      { 28 }
  TDravinkNop12 = procedure(Self: TDravinkSelf; Ignored1, Ignored2,
    Ignored3: LongInt); stdcall;                                                     { 12 }
  TDravinkSetDose = procedure(Self: TDravinkSelf; Line, Addr, Nozzle, Ignored: LongInt;
    Amount: Double); stdcall;                                                        { 24 }
  TDravinkSelectNozzle = procedure(Self: TDravinkSelf; Line, Addr,
    Nozzle: LongInt); stdcall;                                                       { 12 }
  TDravinkInitLine = procedure(Self: TDravinkSelf; Line: LongInt); stdcall;          { 4 }
  TDravinkNop17 = procedure(Self: TDravinkSelf; Ignored1, Ignored2,
    Ignored3: LongInt); stdcall;                                                     { 12 }
  TDravinkNop18 = procedure(Self: TDravinkSelf; Ignored1, Ignored2, Ignored3,
    Ignored4: LongInt); stdcall;                                                     { 16 }
  TDravinkStart = procedure(Self: TDravinkSelf; Line, Addr, Nozzle: LongInt;
    NoSend: TDravinkBoolArg); stdcall;                                               { 16 }
  TDravinkGetParam = function(Self: TDravinkSelf; ParamNo: LongInt;
    var ParamValue: LongInt): TDravinkBool; stdcall;                                 { 8 }
  TDravinkGetState = procedure(var Result: TTrkState; Self: TDravinkSelf; Line, Addr,
    Ignored: LongInt); stdcall;                                                      { 12 + area }
  TDravinkStopEx = function(Self: TDravinkSelf; Line, Addr, Third: LongInt;
    Send: TDravinkBoolArg): Byte; stdcall;                                           { 16 }
  TDravinkAddMenu = procedure(Self: TDravinkSelf; MainItems: PDravinkMenuItem;
    AddItem: TDravinkAddItem); stdcall;                                              { 8 }
  TDravinkEntries = packed record
    Reserved0: TDravinkReserved0;
    GetName: TDravinkGetName;
    SetLinkStatus: TDravinkSetLinkStatus;
    GetLinkStatus: TDravinkGetLinkStatus;
    Stop: TDravinkStop;
    Nop5: TDravinkNop5;
    ReadResult: TDravinkReadResult;
    ReadTotal: TDravinkReadTotal;
    Nop8: TDravinkNop8;
    ReadCurrent: TDravinkReadCurrent;
    PollStatus: TDravinkPollStatus;
    SetPrice: TDravinkSetPrice;
    Nop12: TDravinkNop12;
    SetDoseVolume: TDravinkSetDose;
    SetDoseMoney: TDravinkSetDose;
    SelectNozzle: TDravinkSelectNozzle;
    InitLine: TDravinkInitLine;
    Nop17: TDravinkNop17;
    Nop18: TDravinkNop18;
    Start: TDravinkStart;
    GetParam: TDravinkGetParam;
    GetState: TDravinkGetState;
    StopEx: TDravinkStopEx;
    StopEx2: TDravinkStopEx;
    AddMenu: TDravinkAddMenu;
  end;

  { Compile-time size checks: a range whose high bound is below its low
    bound is refused by every compiler. }
  TDravinkCheckTrkState = array[0..16 - SizeOf(TTrkState), 0..SizeOf(TTrkState) - 16] of Byte;
  TDravinkCheckTransferRequest = array[0..24 - SizeOf(TDravinkTransferRequest),
    0..SizeOf(TDravinkTransferRequest) - 24] of Byte;
  TDravinkCheckMethodPointers = array[0..8 - SizeOf(TDravinkReplyCheck),
    0..SizeOf(TDravinkReopenHandler) - 8, 0..8 - SizeOf(TDravinkClickEvent)] of Byte;
  TDravinkCheckPortManagerTable = array[0..4 * DRAVINK_PM_POSITIONS - SizeOf(TDravinkPortManagerTable),
    0..SizeOf(TDravinkPortManagerTable) - 4 * DRAVINK_PM_POSITIONS] of Byte;
  TDravinkCheckMenuItemTable = array[0..4 * DRAVINK_MENU_POSITIONS - SizeOf(TDravinkMenuItemTable),
    0..SizeOf(TDravinkMenuItemTable) - 4 * DRAVINK_MENU_POSITIONS] of Byte;
  TDravinkCheckEntries = array[0..4 * DRAVINK_ENTRIES - SizeOf(TDravinkEntries),
    0..SizeOf(TDravinkEntries) - 4 * DRAVINK_ENTRIES] of Byte;

{ State codes: the class (bits 7 to 3) and the nozzle (bits 2 to 0) }
function DravinkStateClass(Code: LongWord): LongWord;
function DravinkStateNozzle(Code: LongWord): LongWord;
{ Whether SetDoseVolume and SetDoseMoney send their request in this code }
function DravinkStateAcceptsPreset(Code: LongWord): Boolean;
{ Whether ReadResult reads the running counters in this code }
function DravinkStateReadsRunning(Code: LongWord): Boolean;

{ ------------------------------------------------------------- Calls }

type
  { One call of a routine by its address under a guard: the arguments as
    the stack holds them (Args[0] at the lowest address: Self, or the result
    area; a Double takes two slots, its low half first: Int64Rec(D).Lo,
    Int64Rec(D).Hi). What the call left
    is stored in the record. }
  PDravinkCall = ^TDravinkCall;
  TDravinkCall = packed record
    Code: Pointer;           {  0 }
    Args: Pointer;           {  4: Count slots }
    Count: LongInt;          {  8 }
    FloatResult: LongBool;   { 12: the result is in ST(0) }
    Eax: LongWord;           { 16 }
    Edx: LongWord;           { 20 }
    Float: Double;           { 24: ST(0), popped, when FloatResult }
    Removed: LongInt;        { 32: bytes of arguments the routine removed }
    FpuStatus: Word;         { 36: x87 status word right after the call }
    FpuControl: Word;        { 38: x87 control word right after the call }
    Raised: LongBool;        { 40: the routine raised; then what follows }
    ExceptionCode: LongWord; { 44 }
    ExceptionFlags: LongWord;  { 48 }
    ParamCount: LongWord;      { 52 }
    Params: array[0..14] of LongWord; { 56 }
  end;

{ Calls Call.Code with Call.Args. True when it returned; False when it
  raised an application structured exception (a code with bit 29 set, as
  all of the module's and the host's are) or STATUS_NO_MEMORY, which is
  then caught, unwound and recorded. Anything else (an access violation)
  is not caught. Each thread may use it. }
function DravinkInvoke(Call: PDravinkCall): Boolean;

{ ------------------------------------------------------- Exceptions }

type
  { An exception of the module's, turned into a Pascal one. }
  EDravinkModule = class(Exception)
  public
    Code: LongWord;
    RawMessage: AnsiString; { the Windows-1251 bytes of the message }
    constructor CreateFrom(const Call: TDravinkCall);
  end;
  { A failed dispenser request (DRAVINK_EXCEPTION_SERIAL_IO). }
  ESerialIO = class(EDravinkModule);
  { Entry 0 (DRAVINK_EXCEPTION_ABSTRACT). }
  EDravinkAbstract = class(EDravinkModule);

{ The Windows-1251 text at Text, Size bytes, as the host's string. }
function DravinkText(Text: Pointer; Size: Integer): string;
{ Raises what a call that raised (Call.Raised) stands for: ESerialIO,
  EDravinkAbstract, EDravinkModule, or the host's own Pascal exception that
  passed through the module. }
procedure DravinkRaise(const Call: TDravinkCall);
{ For a routine of the host that the module calls: hands the exception
  object that ended it (from AcquireExceptionObject) to the module as a
  structured exception, which DravinkRaise turns back into the object.
  Never returns. Call it after leaving the except block. }
procedure DravinkRaiseHost(E: TObject);

{ ------------------------------------------------- A base port manager }

type
  TDravinkChannel = record
    Error: LongInt;
    Status: Byte;
    Validator: TDravinkReplyCheck; { Code nil: none registered }
    Reopen: TDravinkReopenHandler;
  end;
  { A request of MakeRequest, as Transfer gets it back. }
  TDravinkRequest = packed record
    Frame: PDravinkBytes;
    Buffer: PDravinkBytes;
    Channel: LongInt;
    FrameLength: LongInt; { 0 in the receive request }
    ReplyLength: LongInt; { 0 in the send request }
  end;
  TDravinkPortManagerBase = class;
  TDravinkPortManagerObject = packed record
    Base: TDravinkPortManager; { first: what the driver gets }
    Owner: TDravinkPortManagerBase;
  end;
  { The host's port manager: channels 0 to 33 with their error, status,
    validator and reopen handler kept here, MakeRequest packing a
    TDravinkRequest. A host overrides OpenPort and Transfer (and others if it
    likes) and hands Handle to a factory. A Pascal exception raised by a
    method reaches the module as a structured exception and, where the
    module lets it pass, the host as itself. Positions the driver never
    calls raise DRAVINK_HOST_EXCEPTION_UNUSED. }
  TDravinkPortManagerBase = class
  private
    FObject: TDravinkPortManagerObject;
  public
    Channels: array[0..33] of TDravinkChannel;
    constructor Create;
    function Handle: PDravinkPortManager;
    { The channel's record; nil outside 0 to 33 }
    function ChannelAt(Number: LongInt): Pointer;
    function GetError(Channel: LongInt): LongInt; virtual;
    procedure SetError(Channel, Code: LongInt); virtual;
    procedure SetStatus(Channel: LongInt; Status: LongWord); virtual;
    function GetStatus(Channel: LongInt): Byte; virtual;
    procedure SetReplyCheck(Channel: LongInt; const Validator: TDravinkReplyCheck); virtual;
    procedure SetReopenHandler(Channel: LongInt; const Handler: TDravinkReopenHandler); virtual;
    procedure OpenPort(Channel, Mode, Speed, Buffer, Format, Flags: LongInt); virtual; abstract;
    { Receive and Send as MakeRequest made them; the reply goes to the
      validator (CheckReply) before it returns. }
    function Transfer(const Receive, Send: TDravinkRequest): LongInt; virtual; abstract;
    procedure MakeRequest(var Result: TDravinkRequest; Channel, Channel2: LongInt;
      Frame: PDravinkBytes; FrameLength: LongInt; Buffer: PDravinkBytes;
      ReplyLength, A, B: LongInt); virtual;
    { Hands a reply to the channel's validator; True without one. }
    function CheckReply(Channel: LongInt; Reply: PDravinkBytes; Received, Expected: Byte): Boolean;
  end;

{ --------------------------------------------------- The driver object }

type
  { A driver object of the module: every entry as a method, guarded, the
    module's exceptions raised as Pascal exceptions. }
  TDravink = class
  private
    FDriver: PDravinkDriver;
    function Invoke(Position: Integer; const Args: array of LongWord;
      FloatResult: Boolean = False): TDravinkCall;
  public
    { A driver from the module's GetVM30. }
    constructor Create(Module: HMODULE; Flags: LongWord; AppWindow: HWND;
      PortManager: PDravinkPortManager);
    constructor CreateFrom(Driver: PDravinkDriver);
    property Driver: PDravinkDriver read FDriver;
    { The identification text, Windows-1251. }
    function GetName: ShortString;
    procedure SetLinkStatus(Line, Status: LongInt);
    function GetLinkStatus(Line: LongInt): Byte;
    function Stop(Line, Addr: LongInt; Send: Boolean): Byte;
    procedure ReadResult(Line, Addr: LongInt; var Volume, Money: Double);
    procedure ReadTotal(Line, Addr, Nozzle: LongInt; var Total: Double; var Other: Int64);
    function ReadCurrent(Line, Addr: LongInt; var Money: Double): Double;
    function PollStatus(Line, Addr: LongInt): Word;
    procedure SetPrice(Line, Addr, Nozzle: LongInt; Price: Double);
    procedure SetDoseVolume(Line, Addr, Nozzle: LongInt; Volume: Double);
    procedure SetDoseMoney(Line, Addr, Nozzle: LongInt; Money: Double);
    procedure SelectNozzle(Line, Addr, Nozzle: LongInt);
    procedure InitLine(Line: LongInt);
    procedure Start(Line, Addr, Nozzle: LongInt; NoSend: Boolean);
    function GetParam(ParamNo: LongInt; var ParamValue: LongInt): Boolean;
    function GetState(Line, Addr: LongInt): TTrkState;
    function StopEx(Line, Addr, Third: LongInt; Send: Boolean): Byte;
    procedure AddMenu(MainItems: PDravinkMenuItem; AddItem: TDravinkAddItem);
  end;

implementation

function DravinkStateClass(Code: LongWord): LongWord;
begin
  Result := Code and $F8;
end;

function DravinkStateNozzle(Code: LongWord): LongWord;
begin
  Result := Code and $07;
end;

function DravinkStateAcceptsPreset(Code: LongWord): Boolean;
begin
  Result := (Code = DRAVINK_STATE_FREE) or
    ((Code >= DRAVINK_STATE_NOZZLE_LIFTED + 1) and (Code <= DRAVINK_STATE_NOZZLE_LIFTED + 5));
end;

function DravinkStateReadsRunning(Code: LongWord): Boolean;
begin
  Result := (Code >= DRAVINK_STATE_FUELLING + 1) and (Code <= DRAVINK_STATE_FUELLING + 5);
end;

{ ---------------------------------------------------------- The guard }

type
  { The system's exception record, declared here: the Windows units of the
    compilers do not all declare it alike. }
  PGuardRecord = ^TGuardRecord;
  TGuardRecord = packed record
    ExceptionCode: LongWord;
    ExceptionFlags: LongWord;
    ExceptionRecord: PGuardRecord;
    ExceptionAddress: Pointer;
    NumberParameters: LongWord;
    ExceptionInformation: array[0..14] of LongWord;
  end;

procedure RtlUnwind(TargetFrame, TargetIp: Pointer; ExceptionRecord: PGuardRecord;
  ReturnValue: Pointer); stdcall; external 'kernel32.dll' name 'RtlUnwind';

const
  ApplicationBit = $20000000;
  EXCEPTION_UNWIND = 6; { EXCEPTION_UNWINDING or EXCEPTION_EXIT_UNWIND }

{ Whether the guard catches Rec; then it is copied into Call. }
function GuardCatches(Rec: PGuardRecord; Call: PDravinkCall): LongBool; stdcall;
var
  I: Integer;
begin
  Result := (Rec^.ExceptionCode and ApplicationBit <> 0) or
    (Rec^.ExceptionCode = DRAVINK_EXCEPTION_NO_MEMORY);
  if not Result then
    Exit;
  Call^.Raised := True;
  Call^.ExceptionCode := Rec^.ExceptionCode;
  Call^.ExceptionFlags := Rec^.ExceptionFlags;
  Call^.ParamCount := Rec^.NumberParameters;
  if Call^.ParamCount > 15 then
    Call^.ParamCount := 15;
  for I := 0 to Integer(Call^.ParamCount) - 1 do
    Call^.Params[I] := Rec^.ExceptionInformation[I];
end;

{ The guard's frame on the thread's chain (fs:[0]), in Invoke's stack:
  [0] the next frame, [4] this handler, [8] the call, [12] Invoke's EBP,
  above it the address Invoke resumes at. For an exception it catches it
  unwinds every frame inside its own, then returns into Invoke with EAX 0
  and the stack and EBP Invoke had. }
function GuardHandler(Rec: PGuardRecord; Frame: Pointer; Context: Pointer;
  Dispatcher: Pointer): LongInt; stdcall; assembler;
asm
  mov eax, Rec
  test dword ptr [eax + 4], EXCEPTION_UNWIND
  jnz @search
  mov edx, Frame
  push dword ptr [edx + 8]
  push eax
  call GuardCatches
  test eax, eax
  jz @search
  push ebp
  xor ecx, ecx
  push ecx
  push Rec
  push ecx
  push Frame
  call RtlUnwind
  pop ebp
  mov esp, Frame
  pop ecx
  mov dword ptr fs:[0], ecx
  pop ecx
  pop ecx
  pop ebp
  xor eax, eax
  ret
@search:
  mov eax, 1
end;

function Invoke(Call: PDravinkCall): LongBool; stdcall; assembler;
asm
  push ebx
  push esi
  push edi
  call @guarded
  pop edi
  pop esi
  pop ebx
  jmp @done
@guarded:
  push ebp
  push Call
  mov eax, offset GuardHandler
  push eax
  push dword ptr fs:[0]
  mov dword ptr fs:[0], esp
  mov ebx, Call
  mov esi, esp
  mov ecx, [ebx + 8]
  mov edx, [ebx + 4]
@push:
  test ecx, ecx
  jz @call
  dec ecx
  push dword ptr [edx + ecx * 4]
  jmp @push
@call:
  call dword ptr [ebx]
  mov [ebx + 16], eax
  mov [ebx + 20], edx
  mov eax, esp
  sub eax, esi
  mov ecx, [ebx + 8]
  shl ecx, 2
  add eax, ecx
  mov [ebx + 32], eax
  mov esp, esi
  fnstsw ax
  mov [ebx + 36], ax
  fnstcw word ptr [ebx + 38]
  cmp dword ptr [ebx + 12], 0
  je @nofloat
  fstp qword ptr [ebx + 24]
@nofloat:
  pop ecx
  mov dword ptr fs:[0], ecx
  add esp, 12
  mov eax, 1
  ret
@done:
end;

function DravinkInvoke(Call: PDravinkCall): Boolean;
begin
  Call^.Raised := False;
  Call^.ExceptionCode := 0;
  Call^.ParamCount := 0;
  Result := Invoke(Call);
end;

{ ------------------------------------------------------- Exceptions }

function DravinkText(Text: Pointer; Size: Integer): string;
var
  Wide: WideString;
  N: Integer;
begin
  Result := '';
  if (Text = nil) or (Size <= 0) then
    Exit;
  N := MultiByteToWideChar(1251, 0, Text, Size, nil, 0);
  SetLength(Wide, N);
  if N > 0 then
    MultiByteToWideChar(1251, 0, Text, Size, PWideChar(Wide), N);
  { The host's string: Unicode, or the system's ANSI code page. }
{$IFDEF UNICODE}
  Result := Wide;
{$ELSE}
  Result := AnsiString(Wide);
{$ENDIF}
end;

constructor EDravinkModule.CreateFrom(const Call: TDravinkCall);
var
  Text: Pointer;
  Size: Integer;
begin
  Code := Call.ExceptionCode;
  Text := nil;
  Size := 0;
  if Call.ParamCount >= 2 then
  begin
    Text := Pointer(Call.Params[DRAVINK_EXCEPTION_PARAM_MESSAGE]);
    Size := Integer(Call.Params[DRAVINK_EXCEPTION_PARAM_LENGTH]);
  end;
  SetString(RawMessage, PAnsiChar(Text), Size);
  if Size > 0 then
    inherited Create(DravinkText(Text, Size))
  else
    inherited Create(Format('Dravink.dll raised exception $%.8x', [Code]));
end;

threadvar
  PendingHost: TObject; { handed to the module, not yet taken back }

procedure DravinkRaise(const Call: TDravinkCall);
var
  E: TObject;
begin
  { Not a case: codes above MaxInt as case labels trouble older compilers. }
  if Call.ExceptionCode = DRAVINK_EXCEPTION_SERIAL_IO then
    raise ESerialIO.CreateFrom(Call);
  if Call.ExceptionCode = DRAVINK_EXCEPTION_ABSTRACT then
    raise EDravinkAbstract.CreateFrom(Call);
  if (Call.ExceptionCode = DRAVINK_HOST_EXCEPTION_PASCAL) and (Call.ParamCount >= 3) and
    (PendingHost <> nil) and (Call.Params[2] = LongWord(PendingHost)) then
  begin
    E := PendingHost;
    PendingHost := nil;
    raise E;
  end;
  raise EDravinkModule.CreateFrom(Call);
end;

procedure DravinkRaiseHost(E: TObject);
var
  Params: array[0..2] of LongWord;
begin
  { One that the module consumed is not raised again: freed with the next. }
  if (PendingHost <> nil) and (PendingHost <> E) then
    PendingHost.Free;
  PendingHost := E;
  { The object carries the message; no text of its own to keep alive. }
  Params[DRAVINK_EXCEPTION_PARAM_MESSAGE] := 0;
  Params[DRAVINK_EXCEPTION_PARAM_LENGTH] := 0;
  Params[2] := LongWord(E);
  RaiseException(DRAVINK_HOST_EXCEPTION_PASCAL, EXCEPTION_NONCONTINUABLE, 3, @Params);
end;

{ ------------------------------------------------- A base port manager }

const
  UnusedMessage: string[63] = 'port manager: the driver called a position it never calls';

function Owner(Self: PDravinkPortManager): TDravinkPortManagerBase;
begin
  Result := TDravinkPortManagerObject(Pointer(Self)^).Owner;
end;

{ Whatever was pushed would stay on the stack if it returned: it raises. }
procedure Unused; stdcall;
var
  Params: array[0..1] of LongWord;
begin
  Params[0] := LongWord(@UnusedMessage[1]);
  Params[1] := Length(UnusedMessage);
  RaiseException(DRAVINK_HOST_EXCEPTION_UNUSED, EXCEPTION_NONCONTINUABLE, 2, @Params);
end;

{ The table's routines: each calls its method through Dispatch, which hands
  a Pascal exception that ends it to the module as a structured one,
  outside the except block. }
function Dispatch(Self: PDravinkPortManager; Position: Integer;
  const A: array of LongWord): LongInt;
var
  O: TDravinkPortManagerBase;
  E: TObject;
begin
  Result := 0;
  E := nil;
  O := Owner(Self);
  try
    case Position of
      DRAVINK_PM_GET_ERROR: Result := O.GetError(A[0]);
      DRAVINK_PM_SET_ERROR: O.SetError(A[0], A[1]);
      DRAVINK_PM_SET_STATUS: O.SetStatus(A[0], A[1]);
      DRAVINK_PM_GET_STATUS: Result := O.GetStatus(A[0]);
      DRAVINK_PM_SET_REPLY_CHECK: O.SetReplyCheck(A[0], TDravinkReplyCheck(Pointer(A[1])^));
      DRAVINK_PM_SET_REOPEN_HANDLER:
        O.SetReopenHandler(A[0], TDravinkReopenHandler(Pointer(A[1])^));
      DRAVINK_PM_OPEN_PORT: O.OpenPort(A[0], A[1], A[2], A[3], A[4], A[5]);
      DRAVINK_PM_TRANSFER:
        if A[1] = 2 then
          Result := O.Transfer(TDravinkRequest(Pointer(A[0])^),
            TDravinkRequest(Pointer(A[0] + SizeOf(TDravinkTransferRequest))^))
        else
          Result := 1;
      DRAVINK_PM_MAKE_REQUEST:
        O.MakeRequest(TDravinkRequest(Pointer(A[0])^), A[1], A[2], Pointer(A[3]), A[4],
          Pointer(A[5]), A[6], A[7], A[8]);
    end;
  except
    E := TObject(AcquireExceptionObject);
  end;
  if E <> nil then
    DravinkRaiseHost(E);
end;

function PmGetError(Self: PDravinkPortManager; Channel: LongInt): LongInt; stdcall;
begin
  Result := Dispatch(Self, DRAVINK_PM_GET_ERROR, [LongWord(Channel)]);
end;

procedure PmSetError(Self: PDravinkPortManager; Channel, Code: LongInt); stdcall;
begin
  Dispatch(Self, DRAVINK_PM_SET_ERROR, [LongWord(Channel), LongWord(Code)]);
end;

procedure PmSetStatus(Self: PDravinkPortManager; Channel: LongInt; Status: LongWord); stdcall;
begin
  Dispatch(Self, DRAVINK_PM_SET_STATUS, [LongWord(Channel), Status]);
end;

function PmGetStatus(Self: PDravinkPortManager; Channel: LongInt): Byte; stdcall;
begin
  Result := Byte(Dispatch(Self, DRAVINK_PM_GET_STATUS, [LongWord(Channel)]));
end;

procedure PmSetReplyCheck(Self: PDravinkPortManager; Channel: LongInt;
  Validator: TDravinkReplyCheck); stdcall;
begin
  Dispatch(Self, DRAVINK_PM_SET_REPLY_CHECK, [LongWord(Channel), LongWord(@Validator)]);
end;

procedure PmSetReopenHandler(Self: PDravinkPortManager; Channel: LongInt;
  Handler: TDravinkReopenHandler); stdcall;
begin
  Dispatch(Self, DRAVINK_PM_SET_REOPEN_HANDLER, [LongWord(Channel), LongWord(@Handler)]);
end;

procedure PmOpenPort(Self: PDravinkPortManager; Channel, Mode, Speed, Buffer, Format,
  Flags: LongInt); stdcall;
begin
  Dispatch(Self, DRAVINK_PM_OPEN_PORT, [LongWord(Channel), LongWord(Mode), LongWord(Speed),
    LongWord(Buffer), LongWord(Format), LongWord(Flags)]);
end;

function PmTransfer(Self: PDravinkPortManager; Pair: PDravinkTransferRequest;
  Count: LongInt): LongInt; stdcall;
begin
  Result := Dispatch(Self, DRAVINK_PM_TRANSFER, [LongWord(Pair), LongWord(Count)]);
end;

procedure PmMakeRequest(var Result: TDravinkTransferRequest; Self: PDravinkPortManager;
  Channel, Channel2: LongInt; Frame: PDravinkBytes; FrameLength: LongInt;
  Buffer: PDravinkBytes; ReplyLength, A, B: LongInt); stdcall;
begin
  FillChar(Result, SizeOf(Result), 0);
  Dispatch(Self, DRAVINK_PM_MAKE_REQUEST, [LongWord(@Result), LongWord(Channel),
    LongWord(Channel2), LongWord(Frame), LongWord(FrameLength), LongWord(Buffer),
    LongWord(ReplyLength), LongWord(A), LongWord(B)]);
end;

var
  PortManagerTable: TDravinkPortManagerTable;

procedure FillPortManagerTable;
var
  I: Integer;
begin
  PortManagerTable.Position0 := @Unused;
  for I := Low(PortManagerTable.Positions5To18) to High(PortManagerTable.Positions5To18) do
    PortManagerTable.Positions5To18[I] := @Unused;
  PortManagerTable.Position20 := @Unused;
  for I := Low(PortManagerTable.Positions22To25) to High(PortManagerTable.Positions22To25) do
    PortManagerTable.Positions22To25[I] := @Unused;
  PortManagerTable.Position27 := @Unused;
  PortManagerTable.GetError := @PmGetError;
  PortManagerTable.SetError := @PmSetError;
  PortManagerTable.SetStatus := @PmSetStatus;
  PortManagerTable.GetStatus := @PmGetStatus;
  PortManagerTable.SetReplyCheck := @PmSetReplyCheck;
  PortManagerTable.SetReopenHandler := @PmSetReopenHandler;
  PortManagerTable.OpenPort := @PmOpenPort;
  PortManagerTable.Transfer := @PmTransfer;
  PortManagerTable.MakeRequest := @PmMakeRequest;
end;

constructor TDravinkPortManagerBase.Create;
var
  I: Integer;
begin
  inherited Create;
  FObject.Base.Table := @PortManagerTable;
  FObject.Owner := Self;
  for I := Low(Channels) to High(Channels) do
    Channels[I].Status := DRAVINK_STATUS_ERROR;
end;

function TDravinkPortManagerBase.Handle: PDravinkPortManager;
begin
  Result := @FObject.Base;
end;

function TDravinkPortManagerBase.ChannelAt(Number: LongInt): Pointer;
begin
  Result := nil;
  if (Number >= Low(Channels)) and (Number <= High(Channels)) then
    Result := @Channels[Number];
end;

{ The driver passes channels as they come: none outside the table is touched. }
function TDravinkPortManagerBase.GetError(Channel: LongInt): LongInt;
begin
  Result := 0;
  if ChannelAt(Channel) <> nil then
    Result := Channels[Channel].Error;
end;

procedure TDravinkPortManagerBase.SetError(Channel, Code: LongInt);
begin
  if ChannelAt(Channel) <> nil then
    Channels[Channel].Error := Code;
end;

procedure TDravinkPortManagerBase.SetStatus(Channel: LongInt; Status: LongWord);
begin
  if ChannelAt(Channel) <> nil then
    Channels[Channel].Status := Byte(Status);
end;

function TDravinkPortManagerBase.GetStatus(Channel: LongInt): Byte;
begin
  Result := DRAVINK_STATUS_ERROR;
  if ChannelAt(Channel) <> nil then
    Result := Channels[Channel].Status;
end;

procedure TDravinkPortManagerBase.SetReplyCheck(Channel: LongInt;
  const Validator: TDravinkReplyCheck);
begin
  if ChannelAt(Channel) <> nil then
    Channels[Channel].Validator := Validator;
end;

procedure TDravinkPortManagerBase.SetReopenHandler(Channel: LongInt;
  const Handler: TDravinkReopenHandler);
begin
  if ChannelAt(Channel) <> nil then
    Channels[Channel].Reopen := Handler;
end;

procedure TDravinkPortManagerBase.MakeRequest(var Result: TDravinkRequest;
  Channel, Channel2: LongInt; Frame: PDravinkBytes; FrameLength: LongInt;
  Buffer: PDravinkBytes; ReplyLength, A, B: LongInt);
begin
  Result.Frame := Frame;
  Result.Buffer := Buffer;
  Result.Channel := Channel;
  Result.FrameLength := FrameLength;
  Result.ReplyLength := ReplyLength;
end;

function TDravinkPortManagerBase.CheckReply(Channel: LongInt; Reply: PDravinkBytes;
  Received, Expected: Byte): Boolean;
var
  V: TDravinkReplyCheck;
begin
  Result := True;
  if ChannelAt(Channel) = nil then
    Exit;
  V := Channels[Channel].Validator;
  if Assigned(V.Code) then
    Result := V.Code(V.Data, LongWord(Byte(Channel)), Reply, 0, Received, Expected) <> 0;
end;

{ --------------------------------------------------- The driver object }

constructor TDravink.Create(Module: HMODULE; Flags: LongWord; AppWindow: HWND;
  PortManager: PDravinkPortManager);
var
  Factory: TDravinkGetVM30;
begin
  inherited Create;
  Factory := TDravinkGetVM30(GetProcAddress(Module, DRAVINK_EXPORT_GETVM30));
  if not Assigned(Factory) then
    raise Exception.Create('Dravink.dll: no ' + DRAVINK_EXPORT_GETVM30);
  FDriver := Factory(Flags, Pointer(AppWindow), PortManager);
end;

constructor TDravink.CreateFrom(Driver: PDravinkDriver);
begin
  inherited Create;
  FDriver := Driver;
end;

function TDravink.Invoke(Position: Integer; const Args: array of LongWord;
  FloatResult: Boolean): TDravinkCall;
var
  Stack: array[0..11] of LongWord;
  I, N, First: Integer;
  Table: PDravinkBytes;
begin
  { A result area (GetName's, GetState's: Args[0]) first, then Self, then
    the arguments. }
  N := 0;
  First := 0;
  if (Position = DRAVINK_GET_NAME) or (Position = DRAVINK_GET_STATE) then
  begin
    Stack[0] := Args[0];
    N := 1;
    First := 1;
  end;
  Stack[N] := LongWord(FDriver);
  Inc(N);
  for I := First to High(Args) do
  begin
    Stack[N] := Args[I];
    Inc(N);
  end;
  Table := Pointer(FDriver^.Entries);
  FillChar(Result, SizeOf(Result), 0);
  Move(Table^[4 * Position], Result.Code, SizeOf(Pointer));
  Result.Args := @Stack;
  Result.Count := N;
  Result.FloatResult := FloatResult;
  if not DravinkInvoke(@Result) then
    DravinkRaise(Result);
end;

function TDravink.GetName: ShortString;
begin
  Invoke(DRAVINK_GET_NAME, [LongWord(@Result)]);
end;

procedure TDravink.SetLinkStatus(Line, Status: LongInt);
begin
  Invoke(DRAVINK_SET_LINK_STATUS, [LongWord(Line), LongWord(Status)]);
end;

function TDravink.GetLinkStatus(Line: LongInt): Byte;
begin
  Result := Byte(Invoke(DRAVINK_GET_LINK_STATUS, [LongWord(Line)]).Eax);
end;

function TDravink.Stop(Line, Addr: LongInt; Send: Boolean): Byte;
begin
  Result := Byte(Invoke(DRAVINK_STOP, [LongWord(Line), LongWord(Addr), LongWord(Ord(Send))]).Eax);
end;

procedure TDravink.ReadResult(Line, Addr: LongInt; var Volume, Money: Double);
begin
  Invoke(DRAVINK_READ_RESULT, [LongWord(Line), LongWord(Addr), LongWord(@Volume),
    LongWord(@Money)]);
end;

procedure TDravink.ReadTotal(Line, Addr, Nozzle: LongInt; var Total: Double; var Other: Int64);
begin
  Invoke(DRAVINK_READ_TOTAL, [LongWord(Line), LongWord(Addr), LongWord(Nozzle),
    LongWord(@Total), LongWord(@Other), 0, 0]);
end;

function TDravink.ReadCurrent(Line, Addr: LongInt; var Money: Double): Double;
begin
  Result := Invoke(DRAVINK_READ_CURRENT, [LongWord(Line), LongWord(Addr), LongWord(@Money)],
    True).Float;
end;

function TDravink.PollStatus(Line, Addr: LongInt): Word;
begin
  Result := Word(Invoke(DRAVINK_POLL_STATUS, [LongWord(Line), LongWord(Addr)]).Eax);
end;

procedure TDravink.SetPrice(Line, Addr, Nozzle: LongInt; Price: Double);
begin
  Invoke(DRAVINK_SET_PRICE, [LongWord(Line), LongWord(Addr), LongWord(Nozzle), 0, 0,
    Int64Rec(Price).Lo, Int64Rec(Price).Hi]);
end;

procedure TDravink.SetDoseVolume(Line, Addr, Nozzle: LongInt; Volume: Double);
begin
  Invoke(DRAVINK_SET_DOSE_VOLUME, [LongWord(Line), LongWord(Addr), LongWord(Nozzle), 0,
    Int64Rec(Volume).Lo, Int64Rec(Volume).Hi]);
end;

procedure TDravink.SetDoseMoney(Line, Addr, Nozzle: LongInt; Money: Double);
begin
  Invoke(DRAVINK_SET_DOSE_MONEY, [LongWord(Line), LongWord(Addr), LongWord(Nozzle), 0,
    Int64Rec(Money).Lo, Int64Rec(Money).Hi]);
end;

procedure TDravink.SelectNozzle(Line, Addr, Nozzle: LongInt);
begin
  Invoke(DRAVINK_SELECT_NOZZLE, [LongWord(Line), LongWord(Addr), LongWord(Nozzle)]);
end;

procedure TDravink.InitLine(Line: LongInt);
begin
  Invoke(DRAVINK_INIT_LINE, [LongWord(Line)]);
end;

procedure TDravink.Start(Line, Addr, Nozzle: LongInt; NoSend: Boolean);
begin
  Invoke(DRAVINK_START, [LongWord(Line), LongWord(Addr), LongWord(Nozzle),
    LongWord(Ord(NoSend))]);
end;

function TDravink.GetParam(ParamNo: LongInt; var ParamValue: LongInt): Boolean;
begin
  Result := Byte(Invoke(DRAVINK_GET_PARAM, [LongWord(ParamNo), LongWord(@ParamValue)]).Eax) <> 0;
end;

function TDravink.GetState(Line, Addr: LongInt): TTrkState;
begin
  FillChar(Result, SizeOf(Result), 0);
  Invoke(DRAVINK_GET_STATE, [LongWord(@Result), LongWord(Line), LongWord(Addr), 0]);
end;

function TDravink.StopEx(Line, Addr, Third: LongInt; Send: Boolean): Byte;
begin
  Result := Byte(Invoke(DRAVINK_STOP_EX, [LongWord(Line), LongWord(Addr), LongWord(Third),
    LongWord(Ord(Send))]).Eax);
end;

procedure TDravink.AddMenu(MainItems: PDravinkMenuItem; AddItem: TDravinkAddItem);
var
  Code: LongWord;
begin
  { Its address: the modes disagree on what @ of a procedure variable means. }
  Move(AddItem, Code, SizeOf(Code));
  Invoke(DRAVINK_ADD_MENU, [LongWord(MainItems), Code]);
end;

initialization
  FillPortManagerTable;
end.
