{
  pascal_host: a complete host of Dravink.dll in Pascal, written from the
  unit Dravink alone. Copy it and grow it.

    pascal_host.exe COM5 [LITRES]

  It loads the module, hands it a port manager over the COM port (the unit
  ComPorts beside it), adds the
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
  Windows, SysUtils, Dravink, ComPorts;

const
  Line = 1;   { sends on channel 1, receives on channel 2 }
  Addr = 1;   { the dispenser's address on the line }
  Nozzle = 1;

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
