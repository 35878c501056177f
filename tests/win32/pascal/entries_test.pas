{
  The module through the unit Dravink, as a Free Pascal host in mode objfpc
  calls it, against the simulator on COM5 (com_ports.sh): every entry by
  position under the unit's guard (the bytes it removed, its result
  register, the x87 state right after it), every entry again through the
  unit's typed table (the stack pointer unchanged across the call), an
  ESerialIO's code and message, a host exception passed through as itself
  (a Pascal one and a structured one), the base port manager's unused
  positions, and the validator called through the unit's method pointer
  type. Prints "ok" or "FAILED" per check; the
  exit status is the number of failures.
  Usage: entries_test.exe COM5
}
program entries_test;

{$MODE OBJFPC}
{$H+}
{$ASMMODE INTEL}
{$APPTYPE CONSOLE}

uses
  Windows, SysUtils, Dravink, ComPorts;

const
  Line = 1;
  Addr = 1;
  HostControlWord = $1332; { a Delphi host's: invalid, zero divide, overflow unmasked }
  X87Top = $3800;          { the status word's stack top, bits 11 to 13 }
  X87Unmasked = $0D;       { invalid operation, zero divide, overflow flags }
  HostStructured = $E0484F53;
  { "Невозможно выполнить установку дозы отпуска в литрах" }
  DoseLitres: array[0..51] of Byte = ($CD, $E5, $E2, $EE, $E7, $EC, $EE, $E6, $ED, $EE, $20,
    $E2, $FB, $EF, $EE, $EB, $ED, $E8, $F2, $FC, $20, $F3, $F1, $F2, $E0, $ED, $EE, $E2, $EA,
    $F3, $20, $E4, $EE, $E7, $FB, $20, $EE, $F2, $EF, $F3, $F1, $EA, $E0, $20, $E2, $20, $EB,
    $E8, $F2, $F0, $E0, $F5);

var
  Failures: Integer = 0;

procedure Check(Ok: Boolean; const What: string);
begin
  if Ok then
    Writeln('ok ', What)
  else
  begin
    Writeln('FAILED ', What);
    Inc(Failures);
  end;
end;

{ The control word's defined bits (bit 6 reads as 1 whatever was loaded). }
function HostControl(W: Word): Boolean;
begin
  Result := W and $1F3F = HostControlWord;
end;

function SameBytes(P: Pointer; const Expected: array of Byte): Boolean;
var
  I: Integer;
begin
  Result := P <> nil;
  for I := 0 to High(Expected) do
    Result := Result and (PDravinkBytes(P)^[I] = Expected[I]);
end;

{ ---------------------------------------------------- The port manager }

type
  EHostRefused = class(Exception);
  TOpenMode = (omPort, omPascal, omStructured);

  { The COM port, or an OpenPort that refuses. }
  TTestPorts = class(TComPorts)
  public
    Refuse: TOpenMode;
    Raised: TObject;
    procedure OpenPort(Channel, Mode, Speed, Buffer, Format, Flags: LongInt); override;
  end;

procedure TTestPorts.OpenPort(Channel, Mode, Speed, Buffer, Format, Flags: LongInt);
begin
  if Refuse = omPascal then
  begin
    Raised := EHostRefused.Create('refused by the host');
    raise Raised;
  end;
  inherited OpenPort(Channel, Mode, Speed, Buffer, Format, Flags);
end;

const
  StructuredParams: array[0..2] of LongWord = (11, 22, 33);

{ A structured exception straight from the table's routine, outside any
  try block, as a host in another language raises it. }
procedure RaisingOpenPort(Self: PDravinkPortManager; Channel, Mode, Speed, Buffer, Format,
  Flags: LongInt); stdcall;
begin
  RaiseException(HostStructured, EXCEPTION_NONCONTINUABLE, 3, @StructuredParams);
end;

{ ----------------------------------------------------------- The menu }

function NoChildren(Self: PDravinkMenuItem): LongInt; stdcall;
begin
  Result := 0;
end;

function NoItem(Parent: PDravinkMenuItem; Index: LongInt): PDravinkMenuItem; stdcall;
begin
  Result := nil;
end;

var
  MenuTable: TDravinkMenuItemTable;
  Menu: TDravinkMenuItem;

{ ---------------------------------------------------- Entries by position }

type
  TCase = record
    Position: Integer;
    Name: string;
    Bytes: Integer;  { what it removes, Self and a result area included }
    Float: Boolean;  { its result in ST(0) }
  end;

var
  Drv: TDravink;
  Ports: TTestPorts;
  Name: ShortString;
  State: TTrkState;
  Volume, Money, Total: Double;
  Other: Int64;
  Param: LongInt;

{ Calls Position with Self (after a result area when Area) and Args. }
function CallAt(Position: Integer; Area: Pointer; const Args: array of LongWord;
  Float: Boolean): TDravinkCall;
var
  Stack: array[0..11] of LongWord;
  I, N: Integer;
begin
  N := 0;
  if Area <> nil then
  begin
    Stack[0] := LongWord(Area);
    N := 1;
  end;
  Stack[N] := LongWord(Drv.Driver);
  Inc(N);
  for I := 0 to High(Args) do
  begin
    Stack[N] := Args[I];
    Inc(N);
  end;
  FillChar(Result, SizeOf(Result), 0);
  Result.Code := PPointer(PAnsiChar(Drv.Driver^.Entries) + 4 * Position)^;
  Result.Args := @Stack;
  Result.Count := N;
  Result.FloatResult := Float;
  Set8087CW(HostControlWord);
  DravinkInvoke(@Result);
end;

procedure CheckCall(const Call: TDravinkCall; const C: TCase);
var
  Depth: Integer;
begin
  Check(not Call.Raised, C.Name + ' returned');
  Check(Call.Removed = C.Bytes, Format('%s removed %d bytes, wanted %d',
    [C.Name, Call.Removed, C.Bytes]));
  Check(HostControl(Call.FpuControl), Format('%s x87 control word %.4x',
    [C.Name, Call.FpuControl]));
  Check(Call.FpuStatus and X87Unmasked = 0, Format('%s x87 status %.4x', [C.Name, Call.FpuStatus]));
  { One value on the x87 stack for a float result (top 7), none otherwise. }
  Depth := (8 - (Call.FpuStatus and X87Top) shr 11) mod 8;
  Check(Depth = Ord(C.Float), Format('%s left %d x87 registers', [C.Name, Depth]));
end;

procedure EntriesByPosition;
const
  Cases: array[0..24] of TCase = (
    (Position: DRAVINK_RESERVED0; Name: 'Reserved0'; Bytes: 0; Float: False),
    (Position: DRAVINK_GET_NAME; Name: 'GetName'; Bytes: 8; Float: False),
    (Position: DRAVINK_SET_LINK_STATUS; Name: 'SetLinkStatus'; Bytes: 12; Float: False),
    (Position: DRAVINK_GET_LINK_STATUS; Name: 'GetLinkStatus'; Bytes: 8; Float: False),
    (Position: DRAVINK_STOP; Name: 'Stop'; Bytes: 16; Float: False),
    (Position: DRAVINK_NOP5; Name: 'Nop5'; Bytes: 8; Float: False),
    (Position: DRAVINK_READ_RESULT; Name: 'ReadResult'; Bytes: 20; Float: False),
    (Position: DRAVINK_READ_TOTAL; Name: 'ReadTotal'; Bytes: 32; Float: False),
    (Position: DRAVINK_NOP8; Name: 'Nop8'; Bytes: 32; Float: False),
    (Position: DRAVINK_READ_CURRENT; Name: 'ReadCurrent'; Bytes: 16; Float: True),
    (Position: DRAVINK_POLL_STATUS; Name: 'PollStatus'; Bytes: 12; Float: False),
    (Position: DRAVINK_SET_PRICE; Name: 'SetPrice'; Bytes: 32; Float: False),
    (Position: DRAVINK_NOP12; Name: 'Nop12'; Bytes: 16; Float: False),
    (Position: DRAVINK_SET_DOSE_VOLUME; Name: 'SetDoseVolume'; Bytes: 28; Float: False),
    (Position: DRAVINK_SET_DOSE_MONEY; Name: 'SetDoseMoney'; Bytes: 28; Float: False),
    (Position: DRAVINK_SELECT_NOZZLE; Name: 'SelectNozzle'; Bytes: 16; Float: False),
    (Position: DRAVINK_INIT_LINE; Name: 'InitLine'; Bytes: 8; Float: False),
    (Position: DRAVINK_NOP17; Name: 'Nop17'; Bytes: 16; Float: False),
    (Position: DRAVINK_NOP18; Name: 'Nop18'; Bytes: 20; Float: False),
    (Position: DRAVINK_START; Name: 'Start'; Bytes: 20; Float: False),
    (Position: DRAVINK_GET_PARAM; Name: 'GetParam'; Bytes: 12; Float: False),
    (Position: DRAVINK_GET_STATE; Name: 'GetState'; Bytes: 20; Float: False),
    (Position: DRAVINK_STOP_EX; Name: 'StopEx'; Bytes: 20; Float: False),
    (Position: DRAVINK_STOP_EX2; Name: 'StopEx2'; Bytes: 20; Float: False),
    (Position: DRAVINK_ADD_MENU; Name: 'AddMenu'; Bytes: 12; Float: False));
var
  Call: TDravinkCall;
  C: TCase;
  Price: Double;
  Dose: Double;
begin
  Price := 45.60;
  Dose := 1.5;
  for C in Cases do
  begin
    case C.Position of
      DRAVINK_RESERVED0:
        begin
          Call := CallAt(C.Position, nil, [], False);
          Check(Call.Raised and (Call.ExceptionCode = DRAVINK_EXCEPTION_ABSTRACT) and
            (Call.ParamCount = 2) and (Call.Params[1] = 14) and
            (StrLComp(PAnsiChar(Call.Params[0]), 'Abstract Error', 15) = 0),
            'Reserved0 raised "Abstract Error"');
          Check(HostControl(Get8087CW), 'Reserved0 x87 control word');
          Continue;
        end;
      DRAVINK_GET_NAME:
        begin
          FillChar(Name, SizeOf(Name), $AA);
          Call := CallAt(C.Position, @Name, [], False);
          Check((Length(Name) = 22) and (Copy(Name, 1, 6) = 'v2.50#') and
            (Byte(Name[23]) = $AA), 'GetName wrote 23 bytes, "v2.50#..."');
        end;
      DRAVINK_SET_LINK_STATUS: Call := CallAt(C.Position, nil, [Line, $102], False);
      DRAVINK_GET_LINK_STATUS:
        begin
          Call := CallAt(C.Position, nil, [Line], False);
          Check(Byte(Call.Eax) = 2, 'GetLinkStatus: the low byte SetLinkStatus stored, in AL');
        end;
      DRAVINK_STOP: Call := CallAt(C.Position, nil, [Line, Addr, 0], False);
      DRAVINK_NOP5: Call := CallAt(C.Position, nil, [0], False);
      DRAVINK_READ_RESULT:
        Call := CallAt(C.Position, nil, [Line, Addr, LongWord(@Volume), LongWord(@Money)], False);
      DRAVINK_READ_TOTAL:
        Call := CallAt(C.Position, nil, [Line, Addr, 1, LongWord(@Total), LongWord(@Other), 0, 0],
          False);
      DRAVINK_NOP8: Call := CallAt(C.Position, nil, [0, 0, 0, 0, 0, 0, 0], False);
      DRAVINK_READ_CURRENT:
        begin
          Money := -1;
          Call := CallAt(C.Position, nil, [Line, Addr, LongWord(@Money)], True);
          { No fuelling: nothing running. }
          Check((Call.Float = 0) and (Money = 0), 'ReadCurrent: 0 in ST(0) and money 0');
        end;
      DRAVINK_POLL_STATUS:
        begin
          Call := CallAt(C.Position, nil, [Line, Addr], False);
          Check(Word(Call.Eax) = DRAVINK_STATE_FREE, Format('PollStatus: AX %.4x, wanted 00C0',
            [Word(Call.Eax)]));
        end;
      DRAVINK_SET_PRICE:
        Call := CallAt(C.Position, nil, [Line, Addr, 1, 0, 0, Int64Rec(Price).Lo, Int64Rec(Price).Hi], False);
      DRAVINK_NOP12, DRAVINK_NOP17: Call := CallAt(C.Position, nil, [0, 0, 0], False);
      DRAVINK_SET_DOSE_VOLUME, DRAVINK_SET_DOSE_MONEY:
        Call := CallAt(C.Position, nil, [Line, Addr, 1, 0, Int64Rec(Dose).Lo, Int64Rec(Dose).Hi], False);
      DRAVINK_SELECT_NOZZLE: Call := CallAt(C.Position, nil, [Line, Addr, 1], False);
      DRAVINK_INIT_LINE: Call := CallAt(C.Position, nil, [Line], False);
      DRAVINK_NOP18: Call := CallAt(C.Position, nil, [0, 0, 0, 0], False);
      DRAVINK_START: Call := CallAt(C.Position, nil, [Line, Addr, 1, 1], False);
      DRAVINK_GET_PARAM:
        begin
          Param := -1;
          Call := CallAt(C.Position, nil, [8, LongWord(@Param)], False);
          Check(Byte(Call.Eax) = 0, 'GetParam 8: 0 in AL');
          Call := CallAt(C.Position, nil, [1, LongWord(@Param)], False);
          Check(Byte(Call.Eax) = 1, 'GetParam 1: 1 in AL');
        end;
      DRAVINK_GET_STATE:
        begin
          FillChar(State, SizeOf(State), $55);
          Call := CallAt(C.Position, @State, [Line, Addr, 0], False);
          { After the presets: the dose taken, or its nozzle lifted. }
          Check((State.StateCode in [DRAVINK_STATE_FREE, DRAVINK_STATE_DOSE_TAKEN,
            DRAVINK_STATE_NOZZLE_LIFTED + 1]) and
            (State.StateNozzle = State.StateCode and 7) and (State.Reserved[0] = $55) and
            (State.Reserved[11] = $55) and (Drv.GetLinkStatus(Line) = DRAVINK_STATUS_GOOD),
            Format('GetState: %.4x in the area ahead of Self, its reserved bytes kept',
            [State.StateCode]));
        end;
      DRAVINK_STOP_EX, DRAVINK_STOP_EX2:
        Call := CallAt(C.Position, nil, [Line, Addr, 0, 0], False);
      DRAVINK_ADD_MENU:
        Call := CallAt(C.Position, nil, [LongWord(@Menu), LongWord(@NoItem)], False);
    end;
    CheckCall(Call, C);
  end;
end;

{ ------------------------------------------- Entries through the typed table }

var
  EspBefore, EspAfter: LongWord;

procedure Measure(const Name: string);
begin
  Check(EspAfter = EspBefore, Format('%s typed: the stack pointer kept (%d)',
    [Name, LongInt(EspAfter - EspBefore)]));
end;

procedure EntriesTyped;
var
  E: PDravinkEntries;
  D: PDravinkDriver;
  B: Byte;
  W: Word;
  F: Double;
begin
  D := Drv.Driver;
  E := D^.Entries;
  { Each call between two readings of ESP, taken right where it stands. }
  asm mov EspBefore, esp end;
  E^.GetName(Name, D);
  asm mov EspAfter, esp end;
  Measure('GetName');
  asm mov EspBefore, esp end;
  E^.SetLinkStatus(D, Line, 1);
  asm mov EspAfter, esp end;
  Measure('SetLinkStatus');
  asm mov EspBefore, esp end;
  B := E^.GetLinkStatus(D, Line);
  asm mov EspAfter, esp end;
  Measure('GetLinkStatus');
  Check(B = 1, 'GetLinkStatus typed: 1');
  asm mov EspBefore, esp end;
  E^.Stop(D, Line, Addr, 0);
  asm mov EspAfter, esp end;
  Measure('Stop');
  asm mov EspBefore, esp end;
  E^.Nop5(D, 0);
  asm mov EspAfter, esp end;
  Measure('Nop5');
  asm mov EspBefore, esp end;
  E^.ReadResult(D, Line, Addr, Volume, Money);
  asm mov EspAfter, esp end;
  Measure('ReadResult');
  asm mov EspBefore, esp end;
  E^.ReadTotal(D, Line, Addr, 1, Total, Other, 0, 0);
  asm mov EspAfter, esp end;
  Measure('ReadTotal');
  asm mov EspBefore, esp end;
  E^.Nop8(D, 0, 0, 0, 0, 0, 0, 0);
  asm mov EspAfter, esp end;
  Measure('Nop8');
  asm mov EspBefore, esp end;
  F := E^.ReadCurrent(D, Line, Addr, Money);
  asm mov EspAfter, esp end;
  Measure('ReadCurrent');
  Check(F = 0, 'ReadCurrent typed: 0');
  asm mov EspBefore, esp end;
  W := E^.PollStatus(D, Line, Addr);
  asm mov EspAfter, esp end;
  Measure('PollStatus');
  Check((W and $FF00 = 0) and (Drv.GetLinkStatus(Line) = DRAVINK_STATUS_GOOD),
    'PollStatus typed: a code in AL, 0 in AH, link 1');
  asm mov EspBefore, esp end;
  E^.SetPrice(D, Line, Addr, 1, 0, 0, 45.60);
  asm mov EspAfter, esp end;
  Measure('SetPrice');
  asm mov EspBefore, esp end;
  E^.Nop12(D, 0, 0, 0);
  asm mov EspAfter, esp end;
  Measure('Nop12');
  asm mov EspBefore, esp end;
  E^.SetDoseVolume(D, Line, Addr, 1, 0, 1.5);
  asm mov EspAfter, esp end;
  Measure('SetDoseVolume');
  asm mov EspBefore, esp end;
  E^.SetDoseMoney(D, Line, Addr, 1, 0, 50.0);
  asm mov EspAfter, esp end;
  Measure('SetDoseMoney');
  asm mov EspBefore, esp end;
  E^.SelectNozzle(D, Line, Addr, 1);
  asm mov EspAfter, esp end;
  Measure('SelectNozzle');
  asm mov EspBefore, esp end;
  E^.InitLine(D, Line);
  asm mov EspAfter, esp end;
  Measure('InitLine');
  asm mov EspBefore, esp end;
  E^.Nop17(D, 0, 0, 0);
  asm mov EspAfter, esp end;
  Measure('Nop17');
  asm mov EspBefore, esp end;
  E^.Nop18(D, 0, 0, 0, 0);
  asm mov EspAfter, esp end;
  Measure('Nop18');
  asm mov EspBefore, esp end;
  E^.Start(D, Line, Addr, 1, 1);
  asm mov EspAfter, esp end;
  Measure('Start');
  asm mov EspBefore, esp end;
  B := E^.GetParam(D, 7, Param);
  asm mov EspAfter, esp end;
  Measure('GetParam');
  Check(B = 1, 'GetParam typed: 1');
  asm mov EspBefore, esp end;
  E^.GetState(State, D, Line, Addr, 0);
  asm mov EspAfter, esp end;
  Measure('GetState');
  Check(Drv.GetLinkStatus(Line) = DRAVINK_STATUS_GOOD, 'GetState typed: link 1');
  asm mov EspBefore, esp end;
  E^.StopEx(D, Line, Addr, 0, 0);
  asm mov EspAfter, esp end;
  Measure('StopEx');
  asm mov EspBefore, esp end;
  E^.StopEx2(D, Line, Addr, 0, 0);
  asm mov EspAfter, esp end;
  Measure('StopEx2');
  asm mov EspBefore, esp end;
  E^.AddMenu(D, @Menu, @NoItem);
  asm mov EspAfter, esp end;
  Measure('AddMenu');
end;

{ --------------------------------------------------------- Exceptions }

procedure SerialIO;
var
  Call: TDravinkCall;
  Dose: Double;
  Caught: Boolean;
begin
  Dose := 10000;
  Call := CallAt(DRAVINK_SET_DOSE_VOLUME, nil, [Line, Addr, 1, 0, Int64Rec(Dose).Lo, Int64Rec(Dose).Hi], False);
  Check(Call.Raised and (Call.ExceptionCode = DRAVINK_EXCEPTION_SERIAL_IO) and
    (Call.ExceptionFlags = EXCEPTION_NONCONTINUABLE) and (Call.ParamCount = 2),
    'a dose of 10000 L raised ESerialIO, noncontinuable, two parameters');
  Check((Call.Params[DRAVINK_EXCEPTION_PARAM_LENGTH] = 52) and
    SameBytes(Pointer(Call.Params[DRAVINK_EXCEPTION_PARAM_MESSAGE]), DoseLitres) and
    (PDravinkBytes(Call.Params[DRAVINK_EXCEPTION_PARAM_MESSAGE])^[52] = 0),
    'its message: the Windows-1251 text, its length, a NUL after it');
  Check(HostControl(Get8087CW), 'the x87 control word after ESerialIO');
  Caught := False;
  try
    Drv.SetDoseVolume(Line, Addr, 1, 10000);
  except
    on E: ESerialIO do
    begin
      Caught := True;
      Check(E.Code = DRAVINK_EXCEPTION_SERIAL_IO, 'TDravink: ESerialIO''s code');
      Check((Length(E.RawMessage) = 52) and SameBytes(PAnsiChar(E.RawMessage), DoseLitres),
        'TDravink: ESerialIO''s Windows-1251 bytes');
      Check((Length(E.Message) = 52) and (Copy(E.Message, 11, 1) = ' '),
        'TDravink: its message, one character a byte, in the host''s string');
    end;
  end;
  Check(Caught, 'TDravink: SetDoseVolume raised ESerialIO');
  Caught := False;
  try
    Drv.SetPrice(Line, Addr, 1, 45.60);
    Caught := True;
  except
    Caught := False;
  end;
  Check(Caught, 'the line works after ESerialIO');
end;

procedure HostExceptions;
var
  Call: TDravinkCall;
  Table: TDravinkPortManagerTable;
  Saved: PDravinkPortManagerTable;
  Caught: TObject;
begin
  { A Pascal exception of the host's OpenPort reaches the host as itself. }
  Ports.Refuse := omPascal;
  Caught := nil;
  try
    Drv.InitLine(Line);
  except
    on E: EHostRefused do
    begin
      Caught := E;
      Check(E.Message = 'refused by the host', 'InitLine: the host''s message');
    end;
  end;
  Check((Caught <> nil) and (Caught = Ports.Raised), 'InitLine: the host''s Pascal exception passed through as itself');
  Ports.Refuse := omPort;
  { A structured one: the same code, flags and parameters. }
  Saved := Ports.Handle^.Table;
  Table := Saved^;
  Table.OpenPort := @RaisingOpenPort;
  Ports.Handle^.Table := @Table;
  Call := CallAt(DRAVINK_INIT_LINE, nil, [Line], False);
  Ports.Handle^.Table := Saved;
  Check(Call.Raised and (Call.ExceptionCode = HostStructured) and
    (Call.ExceptionFlags = EXCEPTION_NONCONTINUABLE) and (Call.ParamCount = 3) and
    (Call.Params[0] = 11) and (Call.Params[1] = 22) and (Call.Params[2] = 33),
    'InitLine: the host''s structured exception passed through unchanged');
  Check(HostControl(Get8087CW), 'the x87 control word after a host exception');
  Drv.InitLine(Line);
  Drv.GetState(Line, Addr);
  Check(Drv.GetLinkStatus(Line) = DRAVINK_STATUS_GOOD, 'the line works after the host''s exceptions');
end;

{ The base port manager's positions that the driver never calls: each
  raises, whatever was pushed, with a message that says so. }
procedure UnusedPositions;
const
  Text = 'port manager: the driver called a position it never calls';
var
  Call: TDravinkCall;
  Args: array[0..2] of LongWord;
  P: Integer;
begin
  for P in [0, 5, 12, 18, 20, 22, 25, 27] do
  begin
    FillChar(Call, SizeOf(Call), 0);
    Args[0] := LongWord(Ports.Handle);
    Args[1] := 1;
    Args[2] := 2;
    Call.Code := PPointer(PAnsiChar(Ports.Handle^.Table) + 4 * P)^;
    Call.Args := @Args;
    Call.Count := 3;
    DravinkInvoke(@Call);
    Check(Call.Raised and (Call.ExceptionCode = DRAVINK_HOST_EXCEPTION_UNUSED) and
      (Call.ParamCount = 2) and (Call.Params[1] = Length(Text)) and
      (StrLComp(PAnsiChar(Call.Params[0]), Text, Length(Text)) = 0),
      Format('port manager position %d raised its message', [P]));
  end;
end;

{ ------------------------------------------------------------ Validator }

procedure Validator;
type
  TReply = record
    Bytes: array[0..3] of Byte;
    Received: Byte;
    Accepted: Byte;
    Error: LongInt;
  end;
const
  { 02 'A' 'B' check: the check byte is 'A' xor 'B' = 03. }
  Replies: array[0..3] of TReply = (
    (Bytes: ($02, $41, $42, $03); Received: 4; Accepted: 1; Error: 0),
    (Bytes: ($02, $41, $42, $03); Received: 3; Accepted: 0; Error: 246),
    (Bytes: ($03, $41, $42, $03); Received: 4; Accepted: 0; Error: 223),
    (Bytes: ($02, $41, $42, $04); Received: 4; Accepted: 0; Error: 222));
var
  V: TDravinkReplyCheck;
  R: TReply;
  Reply: array[0..3] of Byte;
  Received, Expected, Verdict: Byte;
  Status: Byte;
begin
  V := Ports.Channels[Line + 1].Validator;
  Check(Assigned(V.Code) and (V.Data = Pointer(Drv.Driver)),
    'the validator registered for the receive channel carries the driver');
  if not Assigned(V.Code) then
    Exit;
  for R in Replies do
  begin
    Reply := R.Bytes;
    Received := R.Received;
    Expected := 4;
    Ports.Channels[Line + 1].Error := -1;
    Ports.Channels[Line + 1].Status := 0;
    asm mov EspBefore, esp end;
    Verdict := V.Code(V.Data, Line + 1, @Reply, 0, Received, Expected);
    asm mov EspAfter, esp end;
    Measure('validator');
    Status := 3 - 2 * R.Accepted;
    Check((Verdict = R.Accepted) and (Ports.Channels[Line + 1].Error = R.Error) and
      (Ports.Channels[Line + 1].Status = Status), Format('validator: %d of 4 bytes, %.2x ... %.2x: ' +
      '%d, status %d, error %d', [R.Received, R.Bytes[0], R.Bytes[3], Verdict,
      Ports.Channels[Line + 1].Status, Ports.Channels[Line + 1].Error]));
  end;
end;

var
  Module: HMODULE;
begin
  if ParamCount <> 1 then
  begin
    Writeln(ErrOutput, 'usage: entries_test COMn');
    Halt(100);
  end;
  Module := LoadLibrary('Dravink.dll');
  if Module = 0 then
  begin
    Writeln('FAILED LoadLibrary Dravink.dll');
    Halt(100);
  end;
  MenuTable.Count := @NoChildren;
  Menu.Table := @MenuTable;
  Ports := TTestPorts.Create(ParamStr(1));
  Drv := TDravink.Create(Module, 0, 0, Ports.Handle);
  Drv.InitLine(Line);
  Check(Drv.GetState(Line, Addr).StateCode = DRAVINK_STATE_FREE, 'the simulator answers: 0xC0');
  SerialIO; { first: the preset's gate lets a dose through only while free }
  EntriesByPosition;
  EntriesTyped;
  HostExceptions;
  UnusedPositions;
  Validator;
  Writeln(Failures, ' failed');
  Halt(Failures);
end.
