{
  pascal_host: a complete host of Dravink.dll in Pascal, written from the
  unit Dravink alone. Copy it and grow it.

    pascal_host.exe COM5 [LITRES]

  It loads the module, hands it a port manager over the COM port, adds the
  module's menu entry to a menu of its own, and runs one fuelling on line 1
  (channels 1 and 2), dispenser address 1, nozzle 1: state, price, a volume
  preset (LITRES, 2 unless given), start, the running, final and total
  readings. Each step prints the line's link status. Exit status 0 when
  every step ran with link status 1, 1 otherwise, 2 on a usage error.

  Build (Free Pascal for i386-win32, or Delphi):
    fpc -Twin32 -Pi386 -Fu..\..\include\dravink pascal_host.pas
    dcc32 -U..\..\include\dravink pascal_host.pas
}
program pascal_host;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$APPTYPE CONSOLE}

uses
  Windows, SysUtils, Dravink;

const
  Line = 1;   { sends on channel 1, receives on channel 2 }
  Addr = 1;   { the dispenser's address on the line }
  Nozzle = 1;

{ ------------------------------------------------------ The port manager }

type
  EPortError = class(Exception);

  { Both channels of the line are one COM port. }
  TComPorts = class(TDravinkPortManagerBase)
  private
    FPath: WideString;
    FHandle: THandle;
  public
    constructor Create(const Name: string);
    destructor Destroy; override;
    procedure OpenPort(Channel, Mode, Speed, Buffer, Format, Flags: LongInt); override;
    function Transfer(const Receive, Send: TDravinkRequest): LongInt; override;
  end;

constructor TComPorts.Create(const Name: string);
begin
  inherited Create;
  FPath := WideString('\\.\' + Name); { reaches COM10 and above too }
  FHandle := INVALID_HANDLE_VALUE;
end;

destructor TComPorts.Destroy;
begin
  if FHandle <> INVALID_HANDLE_VALUE then
    CloseHandle(FHandle);
  inherited Destroy;
end;

{ The first OpenPort opens the port (exclusively), the second finds it open.
  A failure is raised: InitLine lets it pass to the host as it is. }
procedure TComPorts.OpenPort(Channel, Mode, Speed, Buffer, Format, Flags: LongInt);
var
  H: THandle;
  Dcb: TDCB;
begin
  if ChannelAt(Channel) = nil then
    raise EPortError.Create('no such channel');
  if FHandle = INVALID_HANDLE_VALUE then
  begin
    H := CreateFileW(PWideChar(FPath), GENERIC_READ or GENERIC_WRITE, 0, nil, OPEN_EXISTING, 0, 0);
    if H = INVALID_HANDLE_VALUE then
      raise EPortError.Create('cannot open the COM port');
    FillChar(Dcb, SizeOf(Dcb), 0);
    Dcb.DCBlength := SizeOf(Dcb);
    if not SetupComm(H, 1024, 1024) or not GetCommState(H, Dcb) then
    begin
      CloseHandle(H);
      raise EPortError.Create('not a serial port');
    end;
    { 9600 bit/s (the driver asks for it), 8N1; fBinary and DTR and RTS on
      (line converters draw power from them), no flow control. }
    if Speed > 0 then
      Dcb.BaudRate := Speed
    else
      Dcb.BaudRate := CBR_9600;
    Dcb.ByteSize := 8;
    Dcb.Parity := NOPARITY;
    Dcb.StopBits := ONESTOPBIT;
    Dcb.Flags := $0001 or (DTR_CONTROL_ENABLE shl 4) or (RTS_CONTROL_ENABLE shl 12);
    if not SetCommState(H, Dcb) then
    begin
      CloseHandle(H);
      raise EPortError.Create('cannot set up the COM port');
    end;
    FHandle := H;
  end;
  Channels[Channel].Status := DRAVINK_STATUS_GOOD;
  Channels[Channel].Error := 0;
end;

{ Wire time of N bytes at 9600 bit/s, 10 bits a byte, in whole ms. }
function WireMs(N: LongInt): DWORD;
begin
  Result := (N * 10 * 1000 + 9599) div 9600;
end;

{ Sends the frame, reads the reply, and hands it to the validator before
  returning; the receive channel's status tells the driver what happened. }
function TComPorts.Transfer(const Receive, Send: TDravinkRequest): LongInt;
var
  Timeouts: TCommTimeouts;
  Sent, Got: DWORD;
begin
  Result := 0;
  if (ChannelAt(Receive.Channel) = nil) or (Receive.ReplyLength < 0) or
    (Receive.ReplyLength > 255) or (Send.FrameLength < 0) then
  begin
    SetStatus(Receive.Channel, DRAVINK_STATUS_ERROR);
    Result := 4;
    Exit;
  end;
  Sent := 0;
  Got := 0;
  { A late reply to an earlier request is not this one's. }
  PurgeComm(FHandle, PURGE_RXCLEAR or PURGE_TXCLEAR);
  FillChar(Timeouts, SizeOf(Timeouts), 0);
  Timeouts.WriteTotalTimeoutConstant := WireMs(Send.FrameLength) + 250;
  Timeouts.ReadTotalTimeoutConstant := WireMs(Send.FrameLength + Receive.ReplyLength) + 250;
  if (FHandle = INVALID_HANDLE_VALUE) or not SetCommTimeouts(FHandle, Timeouts) or
    not WriteFile(FHandle, Send.Frame^, Send.FrameLength, Sent, nil) or
    (Sent <> DWORD(Send.FrameLength)) or
    ((Receive.ReplyLength > 0) and not ReadFile(FHandle, Receive.Buffer^, Receive.ReplyLength,
    Got, nil)) then
  begin
    Channels[Receive.Channel].Status := DRAVINK_STATUS_ERROR;
    Channels[Receive.Channel].Error := 2;
    Result := 2;
    Exit;
  end;
  if (Got = 0) and (Receive.ReplyLength > 0) then
  begin
    Channels[Receive.Channel].Status := DRAVINK_STATUS_NO_ANSWER;
    Channels[Receive.Channel].Error := 3;
    Exit;
  end;
  { A short reply too goes to the validator: it tells it by the length, and
    sets the channel's status and error itself. }
  if not Assigned(Channels[Receive.Channel].Validator.Code) then
  begin
    if Got = DWORD(Receive.ReplyLength) then
      SetStatus(Receive.Channel, DRAVINK_STATUS_GOOD)
    else
      SetStatus(Receive.Channel, DRAVINK_STATUS_ERROR);
  end
  else
    CheckReply(Receive.Channel, Receive.Buffer, Byte(Got), Byte(Receive.ReplyLength));
end;

{ ------------------------------------------------------------ The menu }

type
  TMenuNode = class;
  PMenuObject = ^TMenuObject;
  TMenuObject = packed record
    Base: TDravinkMenuItem; { first: what the module gets }
    Node: TMenuNode;
  end;
  TMenuNode = class
  public
    Obj: TMenuObject;
    Caption, Hint: ShortString;
    HelpContext: LongInt;
    ShortCut: LongWord;
    OnClick: TDravinkClickEvent;
    Children: array of TMenuNode;
    constructor Create(const ACaption: ShortString);
    destructor Destroy; override;
    function Add(Index: LongInt): TMenuNode;
  end;

function Node(Self: PDravinkMenuItem): TMenuNode;
begin
  Result := PMenuObject(Self)^.Node;
end;

function MenuCount(Self: PDravinkMenuItem): LongInt; stdcall;
begin
  Result := Length(Node(Self).Children);
end;

function MenuItem(Self: PDravinkMenuItem; Index: LongInt): PDravinkMenuItem; stdcall;
begin
  Result := nil;
  if (Index >= 0) and (Index < Length(Node(Self).Children)) then
    Result := @Node(Self).Children[Index].Obj.Base;
end;

procedure MenuGetCaption(var Result: ShortString; Self: PDravinkMenuItem); stdcall;
begin
  Result := Node(Self).Caption;
end;

procedure MenuSetCaption(Self: PDravinkMenuItem; Text: PShortString); stdcall;
begin
  Node(Self).Caption := Text^;
end;

procedure MenuSetHint(Self: PDravinkMenuItem; Text: PShortString); stdcall;
begin
  Node(Self).Hint := Text^;
end;

procedure MenuSetHelpContext(Self: PDravinkMenuItem; Context: LongInt); stdcall;
begin
  Node(Self).HelpContext := Context;
end;

procedure MenuSetShortCut(Self: PDravinkMenuItem; ShortCut: LongWord); stdcall;
begin
  Node(Self).ShortCut := ShortCut;
end;

procedure MenuSetOnClick(Self: PDravinkMenuItem; OnClick: TDravinkClickEvent); stdcall;
begin
  Node(Self).OnClick := OnClick;
end;

function AddItem(Parent: PDravinkMenuItem; Index: LongInt): PDravinkMenuItem; stdcall;
begin
  Result := @Node(Parent).Add(Index).Obj.Base;
end;

var
  MenuTable: TDravinkMenuItemTable;

constructor TMenuNode.Create(const ACaption: ShortString);
begin
  inherited Create;
  Obj.Base.Table := @MenuTable;
  Obj.Node := Self;
  Caption := ACaption;
end;

destructor TMenuNode.Destroy;
var
  I: Integer;
begin
  for I := 0 to High(Children) do
    Children[I].Free;
  inherited Destroy;
end;

function TMenuNode.Add(Index: LongInt): TMenuNode;
var
  I, N: Integer;
begin
  N := Length(Children);
  if (Index < 0) or (Index > N) then
    Index := N;
  SetLength(Children, N + 1);
  for I := N downto Index + 1 do
    Children[I] := Children[I - 1];
  Result := TMenuNode.Create('');
  Children[Index] := Result;
end;

function Hex(const S: ShortString): string;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to Length(S) do
    Result := Result + IntToHex(Ord(S[I]), 2);
end;

{ The host's main menu: "&Файл" and "&ТРК" (Windows-1251); the module adds
  its entry under the second. }
procedure AddTheMenu(Drv: TDravink);
var
  Main, Trk: TMenuNode;
  Parent: ShortString;
  I: Integer;
begin
  MenuTable.Count := @MenuCount;
  MenuTable.Item := @MenuItem;
  MenuTable.GetCaption := @MenuGetCaption;
  MenuTable.SetCaption := @MenuSetCaption;
  MenuTable.SetHint := @MenuSetHint;
  MenuTable.SetHelpContext := @MenuSetHelpContext;
  MenuTable.SetShortCut := @MenuSetShortCut;
  MenuTable.SetOnClick := @MenuSetOnClick;
  Main := TMenuNode.Create('');
  Main.Add(-1).Caption := '&'#$D4#$E0#$E9#$EB;
  SetLength(Parent, DRAVINK_MENU_PARENT_CAPTION[0]);
  for I := 1 to DRAVINK_MENU_PARENT_CAPTION[0] do
    Parent[I] := AnsiChar(DRAVINK_MENU_PARENT_CAPTION[I]);
  Trk := Main.Add(-1);
  Trk.Caption := Parent;
  Drv.AddMenu(@Main.Obj.Base, @AddItem);
  Writeln('AddMenu: ', Length(Trk.Children), ' item(s) under ', Hex(Trk.Caption));
  for I := 0 to High(Trk.Children) do
    with Trk.Children[I] do
      Writeln('AddMenu: caption ', Hex(Caption), ' hint ', Hex(Hint), ' help ', HelpContext,
        ' shortcut ', ShortCut, ' click ', Assigned(OnClick.Code) and (OnClick.Data <> nil));
  Main.Free;
end;

{ ------------------------------------------------------------ The steps }

var
  Drv: TDravink;
  Dose: Double;
  State: TTrkState;
  Volume, Money, Total: Double;
  Other: Int64;

function Fixed2(V: Double): string;
var
  Hundredths: Int64;
  Frac: string;
begin
  Hundredths := Round(V * 100);
  Frac := IntToStr(Abs(Hundredths) mod 100);
  if Length(Frac) < 2 then
    Frac := '0' + Frac;
  Result := IntToStr(Abs(Hundredths) div 100) + '.' + Frac;
  if Hundredths < 0 then
    Result := '-' + Result;
end;

type
  TStep = (sInitLine, sGetState, sSetPrice, sSetDoseVolume, sStart, sReadCurrent, sReadResult,
    sReadTotal);

const
  StepNames: array[TStep] of string = ('InitLine', 'GetState', 'SetPrice', 'SetDoseVolume',
    'Start', 'ReadCurrent', 'ReadResult', 'ReadTotal');

{ One step: runs it, prints what it gave and the link status. True when it
  returned with link status 1. }
function Run(Step: TStep): Boolean;
var
  Name: string;
  Link: Byte;
begin
  Name := StepNames[Step];
  try
    case Step of
      sInitLine: Drv.InitLine(Line);
      sGetState: State := Drv.GetState(Line, Addr);
      sSetPrice: Drv.SetPrice(Line, Addr, Nozzle, 45.60);
      sSetDoseVolume: Drv.SetDoseVolume(Line, Addr, Nozzle, Dose);
      sStart: Drv.Start(Line, Addr, Nozzle, False);
      sReadCurrent: Volume := Drv.ReadCurrent(Line, Addr, Money);
      sReadResult: Drv.ReadResult(Line, Addr, Volume, Money);
      sReadTotal: Drv.ReadTotal(Line, Addr, Nozzle, Total, Other);
    end;
  except
    on E: ESerialIO do
    begin
      Writeln(Name, ': raised 0x', IntToHex(E.Code, 8), ': ', E.Message);
      Writeln(Name, ': link ', Drv.GetLinkStatus(Line));
      Result := False;
      Exit;
    end;
    on E: Exception do
    begin
      Writeln(Name, ': raised ', E.ClassName, ': ', E.Message);
      Result := False;
      Exit;
    end;
  end;
  Link := Drv.GetLinkStatus(Line);
  case Step of
    sGetState:
      Writeln(Name, ': state 0x', IntToHex(State.StateCode and $FF, 2), ' nozzle ',
        State.StateNozzle);
    sReadCurrent, sReadResult:
      Writeln(Name, ': volume ', Fixed2(Volume), ' money ', Fixed2(Money));
    sReadTotal:
      Writeln(Name, ': total ', Fixed2(Total));
  end;
  Writeln(Name, ': link ', Link);
  Result := Link = DRAVINK_STATUS_GOOD;
end;

{ The dose runs (0xD0 to 0xDF); it is over when the code leaves them. }
function Fuelling: Boolean;
begin
  Result := State.StateCode and $F0 = $D0;
end;

function Main: Integer;
var
  Ports: TComPorts;
  Module: HMODULE;
  I: Integer;
  Seen: Boolean;
  Code: Integer;
begin
  Result := 2;
  Dose := 2.0;
  Code := 0;
  if ParamCount = 2 then
    Val(ParamStr(2), Dose, Code);
  if (ParamCount < 1) or (ParamCount > 2) or (Length(ParamStr(1)) > 20) or (Code <> 0) then
  begin
    Writeln(ErrOutput, 'usage: pascal_host COMn [LITRES]');
    Exit;
  end;
  Result := 1;
  Module := LoadLibrary('Dravink.dll');
  if Module = 0 then
  begin
    Writeln('LoadLibrary: Dravink.dll not found (error ', GetLastError, ')');
    Exit;
  end;
  Ports := TComPorts.Create(ParamStr(1));
  { Flags 0: whole-dispenser states (no split-nozzle mode). }
  Drv := TDravink.Create(Module, 0, GetConsoleWindow, Ports.Handle);
  Writeln('GetVM30: driver ', IntToHex(LongWord(Drv.Driver), 8));
  AddTheMenu(Drv);
  if not Run(sInitLine) or not Run(sGetState) or not Run(sSetPrice) or
    not Run(sSetDoseVolume) or not Run(sStart) then
    Exit;
  { Poll until the dose is over (at most about 30 s); the readings follow. }
  Seen := False;
  for I := 1 to 100 do
  begin
    if not Run(sGetState) then
      Exit;
    if Fuelling then
    begin
      Seen := True;
      if not Run(sReadCurrent) then
        Exit;
    end
    else if Seen or (State.StateCode and $FF = DRAVINK_STATE_FREE) then
      Break;
    Sleep(100);
  end;
  if not Run(sReadResult) or not Run(sReadTotal) then
    Exit;
  Writeln('done');
  Ports.Free;
  Result := 0;
end;

begin
  ExitCode := Main;
end.
