{
  ComPorts: the example host's port manager over one COM port, the Win32
  serial calls on TDravinkPortManagerBase. Both channels of a line are the
  same port.
}
unit ComPorts;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  Windows, SysUtils, Dravink;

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

implementation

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

end.
