// Requests through the host's port manager: the calls of one exchange by
// position with their arguments, the reply check the host calls back, the
// messages of the driver's errors, and what becomes of the host's own
// exceptions: consumed during a transfer, passed through unchanged from a
// registration, with the line's lock free afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "checked_call.h"
#include "free_line.h"
#include "host_fixture.h"
#include "text.h"

namespace dravink::wine {
namespace {

// Positions in the host's port manager, used both to recognise recorded calls and to choose the
// call that raises.
constexpr int kGetError = DRAVINK_PM_GET_ERROR;
constexpr int kSetError = DRAVINK_PM_SET_ERROR;
constexpr int kSetStatus = DRAVINK_PM_SET_STATUS;
constexpr int kGetStatus = DRAVINK_PM_GET_STATUS;
constexpr int kReplyCheck = DRAVINK_PM_SET_REPLY_CHECK;
constexpr int kTransfer = DRAVINK_PM_TRANSFER;
constexpr int kMakeRequest = DRAVINK_PM_MAKE_REQUEST;

// The literal is UTF-8, while the driver's messages are Windows-1251, so it is converted once for
// the comparisons.
const std::string kStateMessage = Cp1251("Невозможно выполнить запрос состояния ТРК");

class Exchange : public HostTest {
 protected:
  // Passes the result's address ahead of the driver. The 0xEE filling shows afterwards which bytes
  // the entry did not write.
  DravinkTrkState State(int32_t line, int32_t addr) {
    DravinkTrkState state;
    std::memset(&state, 0xEE, sizeof state);
    Entries().GetState(&state, driver, line, addr, 4);
    return state;
  }
};

TEST_F(Exchange, AStateRequestMakesTheseCallsInThisOrder) {
  ports.Answer("01S22");
  const DravinkTrkState state = State(1, 1);
  // In the reply 01S22 the first 2 is the status character and the second the nozzle: class 0xE0
  // plus nozzle 2 gives 0xE2.
  EXPECT_EQ(state.StateCode, 0xE2);
  EXPECT_EQ(state.StateNozzle, 2);
  for (uint8_t b : state.Reserved) EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_GOOD);

  const auto calls = ports.Calls();
  // Asserted before the calls are indexed; it also rules out a further call, such as GetError,
  // after a good exchange.
  ASSERT_EQ(calls.size(), 7u);
  const PmCall& check = calls[0];
  ASSERT_EQ(check.args.size(), 3u);
  EXPECT_EQ(check.position, kReplyCheck);
  EXPECT_EQ(check.args[0], 2);
  EXPECT_NE(check.args[1], 0);  // the validator's code
  // The receive request, then the send request; Transfer gets them in that order.
  EXPECT_EQ(calls[1], (PmCall{kMakeRequest, {2, 2, 0, 7, 2, 1}, ""}));
  // The 5 is the frame length: STX, the three characters and the check byte, which is the XOR of
  // those characters, 0x30 ^ 0x31 ^ 0x53 = 0x52, 'R'. The literal is split because \x02 would
  // otherwise take in the digits that follow it.
  EXPECT_EQ(calls[2], (PmCall{kMakeRequest,
                              {1, 1, 5, 0, 0, 0},
                              "\x02"
                              "01SR"}));
  EXPECT_EQ(calls[3], (PmCall{kTransfer, {2, 0, 1}, {}}));
  // The reply check, called back inside Transfer: the status, then the error code.
  EXPECT_EQ(calls[4], (PmCall{kSetStatus, {2, 1}, {}}));
  EXPECT_EQ(calls[5], (PmCall{kSetError, {2, 0}, {}}));
  // Read after Transfer has returned: the driver learns the outcome from the status that its own
  // reply check stored in the host.
  EXPECT_EQ(calls[6], (PmCall{kGetStatus, {2}, {}}));
}

// host.h's state defines are the codes the driver reports for each status
// character of the S reply (split mode off: the code as polled).
static_assert(DRAVINK_STATE_CLASS(0xEB) == DRAVINK_STATE_STARTED &&
              DRAVINK_STATE_NOZZLE(0xEB) == 3);
TEST_F(Exchange, TheStateDefinesAreTheCodesTheDriverReports) {
  const struct {
    const char* reply;  // after the address digits and the letter
    unsigned code;
  } cases[] = {
      {"10", DRAVINK_STATE_FREE},
      {"13", DRAVINK_STATE_FREE},  // the digit is not part of the code
      {"22", DRAVINK_STATE_NOZZLE_LIFTED + 2},
      {"34", DRAVINK_STATE_DOSE_TAKEN},
      {"43", DRAVINK_STATE_STARTED + 3},
      {"51", DRAVINK_STATE_FUELLING + 1},
      {"75", DRAVINK_STATE_FUELLING + 5},
      {"86", DRAVINK_STATE_FUELLING},
      {"62", DRAVINK_STATE_DOSE_ENDED + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ports.Answer(std::string("01S") + c.reply);
    const DravinkTrkState state = State(1, 1);
    EXPECT_EQ(state.StateCode, c.code);
    // The nozzle comes from the code, not straight from the reply's digit: "22" gives nozzle 2,
    // but "86" gives the bare fuelling class and so nozzle 0.
    EXPECT_EQ(state.StateNozzle, DRAVINK_STATE_NOZZLE(c.code));
    // The two macros must divide the code between them, with no bit lost or counted twice.
    EXPECT_EQ(DRAVINK_STATE_CLASS(state.StateCode) + DRAVINK_STATE_NOZZLE(state.StateCode), c.code);
    EXPECT_EQ(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_GOOD);
  }
  // A reply the validator rejects: PollStatus answers no class.
  ports.Script(
      {"\x02"
       "01S1",
       0, true});
  // The scripted reply stops after the status character, without nozzle digit and check byte. The
  // transfer itself succeeds, so the call returns instead of raising.
  EXPECT_EQ(Entries().PollStatus(driver, 1, 1), DRAVINK_STATE_UNKNOWN);
  EXPECT_EQ(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_ERROR);
}

TEST_F(Exchange, EveryRequestReachesThePortManagerAsItsFrame) {
  const struct {
    const char* name;
    // The driver is a parameter because the table is built once and each row gets the fixture's
    // driver when it is called.
    std::function<void(const DravinkEntries&, DravinkDriver*)> call;
    std::string frame;
  } cases[] = {
      {"PollStatus", [](auto& e, auto* d) { e.PollStatus(d, 3, 12); },
       TestPortManager::Framed("12S")},
      {"Start", [](auto& e, auto* d) { e.Start(d, 3, 1, 0, 0); }, TestPortManager::Framed("01G")},
      {"Stop", [](auto& e, auto* d) { e.Stop(d, 3, 1, 1); }, TestPortManager::Framed("01B")},
      {"ReadTotal",
       [](auto& e, auto* d) {
         // Needed only as targets for the addresses; the row is about the frame sent, and no reply
         // is scripted.
         double total;
         uint64_t other;
         e.ReadTotal(d, 3, 1, 3, &total, &other, 0, 0);
       },
       "\x02"
       "01C3"
       "\x71"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the calls of the row before, so that the frame compared below is this row's only
    // one.
    ports.Reset();
    c.call(Entries(), driver);
    EXPECT_EQ(ports.Frames(), std::vector<std::string>{c.frame});
    const auto calls = ports.Calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 4);  // the reply check for the receive channel
  }
}

// The validator the driver registered, called as the port manager calls it.
TEST_F(Exchange, TheReplyCheckAnswersInALAndStoresTheOutcome) {
  Entries().PollStatus(driver, 1, 1);  // registers it for channel 2
  const DravinkReplyCheck check = ports.ReplyCheckOf(2);
  ASSERT_NE(check.Code, nullptr);
  // Seven bytes: STX, the five characters and the check byte at index 6, which is the one the last
  // row replaces.
  const std::string good = TestPortManager::Framed("01S11");
  // good with byte `at` replaced
  auto with = [&](std::size_t at, char byte) {
    std::string reply = good;
    reply[at] = byte;
    return reply;
  };
  const struct {
    const char* name;
    std::string reply;
    // Passed by address, like the received length, so it has to stay alive during the call.
    uint8_t expected;
    uint8_t accepted, status;
    // Each fault has its own code. The row with two faults expects 223, the missing STX, and not
    // 222, so the start byte is tested before the check byte.
    int32_t error;
  } cases[] = {
      {"good", good, 7, 1, 1, 0},
      {"one byte short", good.substr(0, 6), 7, 0, 3, 246},
      {"no STX, bad check byte too", with(0, '\x03').substr(0, 6) + "x", 7, 0, 3, 223},
      {"bad check byte", with(6, 'x'), 7, 0, 3, 222},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ports.Reset();
    const uint8_t received = static_cast<uint8_t>(c.reply.size());
    // Calls the registered code with its Data first, as a host would. The upper bytes of the
    // channel word and the 0xDEADBEEF word are filled with junk that must not alter the outcome.
    const CallRecord call = CallChecked(reinterpret_cast<const void*>(check.Code),
                                        Args()
                                            .Ptr(check.Data)
                                            .Word(0xFFFFFF02u)  // channel 2 in the low byte
                                            .Ptr(c.reply.data())
                                            .Word(0xDEADBEEF)
                                            .Ptr(&received)
                                            .Ptr(&c.expected));
    EXPECT_EQ(call.espDelta, 0);
    EXPECT_EQ(call.eax & 0xFF, c.accepted);
    // Both reports name channel 2, so the junk above the low byte was dropped. The status goes
    // first and the error code second, for accepted and rejected replies alike.
    EXPECT_EQ(ports.Calls(), (std::vector<PmCall>{{kSetStatus, {2, c.status}, {}},
                                                  {kSetError, {2, c.error}, {}}}));
  }
}

TEST_F(Exchange, ARejectedOrMissingReplyRaisesNothing) {
  const struct {
    const char* name;
    Reply reply;
    // In both rows the transfer's result is 0, which is why nothing is raised; the link status is
    // then the only sign that tells a bad reply from a missing one.
    uint8_t link;
  } cases[] = {
      {"rejected",
       {"\x02"
        "01S1",
        0, true},
       DRAVINK_STATUS_ERROR},
      {"no answer", {"", 0, false}, DRAVINK_STATUS_NO_ANSWER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ports.Script(c.reply);
    const auto raised = Catch([&]() noexcept { State(1, 1); });
    EXPECT_FALSE(raised.has_value());
    EXPECT_EQ(Entries().GetLinkStatus(driver, 1), c.link);
  }
}

// A request whose Transfer fails raises ESerialIO with the request's message.
struct FailingRequest {
  const char* name;
  // A function pointer suffices, since the calls capture nothing and discard what they read.
  void (*call)(const DravinkEntries&, DravinkDriver*);
  const char* message;  // UTF-8 here; Windows-1251 on the way out
};

// Also the message of ReadCurrent, ReadResult and ReadTotal: the reading requests have no text of
// their own.
const char* const kState = "Невозможно выполнить запрос состояния ТРК";
const FailingRequest kFailingRequests[] = {
    {"GetState",
     [](auto& e, auto* d) {
       // Left uninitialised because the call is expected to raise and nothing reads it.
       DravinkTrkState s;
       e.GetState(&s, d, 1, 1, 0);
     },
     kState},
    {"PollStatus", [](auto& e, auto* d) { e.PollStatus(d, 1, 1); }, kState},
    {"ReadCurrent",
     [](auto& e, auto* d) {
       double money;
       e.ReadCurrent(d, 1, 1, &money);
     },
     kState},
    {"ReadResult",
     [](auto& e, auto* d) {
       double volume, money;
       e.ReadResult(d, 1, 1, &volume, &money);
     },
     kState},
    {"ReadTotal",
     [](auto& e, auto* d) {
       double total;
       uint64_t other;
       e.ReadTotal(d, 1, 1, 1, &total, &other, 0, 0);
     },
     kState},
    {"Start", [](auto& e, auto* d) { e.Start(d, 1, 1, 1, 0); }, "Невозможно выполнить старт ТРК"},
    {"Stop", [](auto& e, auto* d) { e.Stop(d, 1, 1, 1); }, "Невозможно выполнить останов ТРК"},
    {"StopEx", [](auto& e, auto* d) { e.StopEx(d, 1, 1, 0, 1); },
     "Невозможно выполнить останов ТРК"},
    {"StopEx2", [](auto& e, auto* d) { e.StopEx2(d, 1, 1, 5, 1); },
     "Невозможно выполнить останов ТРК"},
    {"SetDoseVolume", [](auto& e, auto* d) { e.SetDoseVolume(d, 1, 1, 1, 0, 10.0); },
     "Невозможно выполнить установку дозы отпуска в литрах"},
    {"SetDoseMoney", [](auto& e, auto* d) { e.SetDoseMoney(d, 1, 1, 1, 0, 100.0); },
     "Невозможно выполнить установку дозы отпуска в рублях"},
};

TEST_F(Exchange, AFailedTransferRaisesTheRequestsMessage) {
  for (const FailingRequest& c : kFailingRequests) {
    SCOPED_TRACE(c.name);
    // The reply is well formed, so the non-zero result of the transfer is the one reason for the
    // exception.
    ports.Script({TestPortManager::Framed("01S11"), 5});
    const auto raised = Catch([&]() noexcept { c.call(Entries(), driver); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->code, DRAVINK_EXCEPTION_SERIAL_IO);
    EXPECT_EQ(raised->flags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
    // The address of the text and its length.
    ASSERT_EQ(raised->params.size(), 2u);
    const std::string expected = Cp1251(c.message);
    EXPECT_EQ(raised->Message(), expected);
    // Finds the closing zero exactly where the length says the text ends.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(raised->params[0])), expected.size());
    // The entries are called directly here, without loading the host's control word, so the test's
    // own current one has to be in force when the exception arrives.
    EXPECT_EQ(raised->cw, ControlWord());
  }
}

TEST_F(Exchange, ResultsComeBackInTheirRegisters) {
  // Status character 5 is fuelling, class 0xD0, and with nozzle 2 the code is 0xD2.
  ports.Answer("01S52");
  const CallRecord poll =
      CallChecked(EntryAddress(driver, DRAVINK_POLL_STATUS), Args().Ptr(driver).Word(1).Word(1));
  EXPECT_EQ(poll.eax & 0xFFFF, 0x00D2u);  // AX: the code, high byte 0

  // Done before the two answers are queued, so that neither can be used up by this call.
  Entries().SetPrice(driver, 1, 1, 1, 0, 0, 10.0);
  // ReadCurrent makes two exchanges, L for the volume and then R for the money, so the answers
  // must be queued in that order. The figures are in hundredths: 1234 is read as 12.34 and 567 as
  // 5.67.
  ports.Answer("01L0000001234");
  ports.Answer("01R0000000567");
  double money = -1;
  const CallRecord read =
      CallChecked(EntryAddress(driver, DRAVINK_READ_CURRENT),
                  Args().Ptr(driver).Word(1).Word(1).Ptr(&money), Returns::Float);
  EXPECT_EQ(read.espDelta, 0);
  // Compared exactly, so the conversion from hundredths must round to the same double as the
  // literal.
  EXPECT_EQ(read.st0, 12.34);  // ST(0): the volume
  EXPECT_EQ(money, 5.67);
  EXPECT_EQ(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_GOOD);
}

TEST_F(Exchange, TheStateMessageStaysValidAfterTheException) {
  // Any result other than 0 counts as a failed transfer; the tests here use 1, 3 and 5.
  ports.Script({TestPortManager::Framed("01S11"), 1});
  const auto raised = Catch([&]() noexcept { Entries().PollStatus(driver, 1, 1); });
  ASSERT_TRUE(raised.has_value());
  // A further entry runs between the exception and the reading of its text. The failed transfer
  // has also left the link status of the fresh driver as it was.
  EXPECT_EQ(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_GOOD);
  EXPECT_EQ(raised->Message(), kStateMessage);
}

// A host exception during a transfer is consumed: the exchange's result is
// GetError of the transmit channel, and the link status keeps its value.
TEST_F(Exchange, TheHostsExceptionsDuringATransferAreConsumed) {
  const struct {
    const char* name;
    int position;
    // Both requests go through the same position, so the count tells them apart: the receive
    // request is the first, the send request the second.
    int nth;
  } cases[] = {{"receive request", kMakeRequest, 1},
               {"send request", kMakeRequest, 2},
               {"transfer", kTransfer, 1},
               {"status stored by the reply check", kSetStatus, 1},
               {"error code stored by the reply check", kSetError, 1},
               {"status", kGetStatus, 1}};
  for (const auto& c : cases) {
    // The same exception with both answers of GetError, 0 for success and 9 for a failure.
    for (int32_t code : {0, 9}) {
      SCOPED_TRACE(std::string(c.name) + ", error code " + std::to_string(code));
      // 3 is DRAVINK_STATUS_ERROR, the value expected again below. Unlike the good status of a
      // fresh driver, it would reveal an update.
      Entries().SetLinkStatus(driver, 1, 3);
      ports.Reset();
      ports.Answer("01S22");
      ports.SetErrorCode(1, code);
      ports.RaiseAt(c.position, HostError(EXCEPTION_NONCONTINUABLE, {0xBAD}), c.nth);
      uint16_t result = 0;
      const auto raised = Catch([&]() noexcept { result = Entries().PollStatus(driver, 1, 1); });
      const auto positions = ports.Positions();
      ASSERT_FALSE(positions.empty());
      // GetError has to be the last call: the driver neither resumes the exchange nor asks for the
      // status after the exception.
      EXPECT_EQ(positions.back(), kGetError);
      EXPECT_EQ(ports.Calls().back().args, std::vector<int64_t>{1});
      // Holds even for the last row, where the reply check had already accepted the reply and only
      // the reading of its status raised.
      EXPECT_EQ(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_ERROR);
      if (code == 0) {
        // Success by the error code: nothing is decoded from a link that is not good.
        EXPECT_FALSE(raised.has_value()) << *raised;
        // The scripted reply is a valid 01S22, which would decode to 0xE2; 0 shows that it was not
        // used.
        EXPECT_EQ(result, 0);
      } else {
        // The caller sees the driver's own error with the request's message, not the exception
        // that the host raised.
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->code, DRAVINK_EXCEPTION_SERIAL_IO);
        EXPECT_EQ(raised->Message(), kStateMessage);
      }
    }
  }
}

// A reply that the reply check rejected is never decoded, also when the
// host's SetStatus or SetError raises while the check reports it and the
// transmit channel's error code then reads as success.
TEST_F(Exchange, ARejectedReplyIsNotDecodedWhenItsReportRaises) {
  const auto garbled = [](const std::string& payload) {
    std::string bytes = TestPortManager::Framed(payload);
    // Changes the check byte alone. Length and STX stay right, so the payload would decode to
    // plausible figures if the rejection were overlooked.
    bytes.back() ^= 0x55;
    return Reply{bytes};
  };
  constexpr double kUntouched = -7.0;
  const struct {
    const char* what;
    std::vector<Reply> replies;
    // For the running money it is 2: the volume's reply is good and reported without trouble, and
    // the exception meets the report on the money.
    int nthReport;  // the report of the garbled reply among the checks' reports
    // Returns what the entry gave back as doubles, whatever their own types, so that one
    // comparison serves each row.
    std::function<std::vector<double>(const DravinkEntries&, DravinkDriver*)> figures;
    // An entry differs in what it leaves behind: ReadResult does not write its arguments, while
    // ReadTotal sets the total to 0.
    std::vector<double> undecoded;
  } cases[] = {
      {"state",
       {garbled("01S22")},
       1,
       [](const DravinkEntries& e, DravinkDriver* d) {
         DravinkTrkState state{};
         e.GetState(&state, d, 1, 1, 4);
         return std::vector<double>{double(state.StateCode), double(state.StateNozzle)};
       },
       {0, 0}},
      {"running volume",
       {garbled("01L0000000150")},
       1,
       [](const DravinkEntries& e, DravinkDriver* d) {
         // Stays as it is when the volume fails, because the money is then not stored at all.
         double money = kUntouched;
         const double volume = e.ReadCurrent(d, 1, 1, &money);
         return std::vector<double>{volume, money};
       },
       {0, kUntouched}},
      {"running money",
       {Reply{TestPortManager::Framed("01L0000000150")}, garbled("01R0000003100")},
       2,
       [](const DravinkEntries& e, DravinkDriver* d) {
         double money = kUntouched;
         e.ReadCurrent(d, 1, 1, &money);
         return std::vector<double>{money};
       },
       {0}},  // what a reading that was not good gives
      {"result",
       {garbled("01T0000001000000000500000")},
       1,
       [](const DravinkEntries& e, DravinkDriver* d) {
         double volume = kUntouched, money = kUntouched;
         e.ReadResult(d, 1, 1, &volume, &money);
         return std::vector<double>{volume, money};
       },
       {kUntouched, kUntouched}},
      {"totalizer",
       {garbled("01C1;000099999")},
       1,
       [](const DravinkEntries& e, DravinkDriver* d) {
         double total = kUntouched;
         uint64_t other = 1;
         e.ReadTotal(d, 1, 1, 1, &total, &other, 0, 0);
         return std::vector<double>{total};
       },
       {0}},
  };
  for (const auto& c : cases) {
    for (int position : {kSetStatus, kSetError}) {
      SCOPED_TRACE(std::string(c.what) + (position == kSetStatus ? ", SetStatus" : ", SetError"));
      // Starts from a good link, the harder case: a status left over from before could be taken
      // for this exchange's.
      Entries().SetLinkStatus(driver, 1, DRAVINK_STATUS_GOOD);
      ports.Reset();
      // Queued in the order of the exchanges; only the last reply of a row is garbled.
      for (const Reply& reply : c.replies) ports.Script(reply);
      ports.SetErrorCode(1, 0);  // the consumed error reads as success
      // Each reply check makes one SetStatus and one SetError call, so the same count fits both
      // positions.
      ports.RaiseAt(position, HostError(EXCEPTION_NONCONTINUABLE, {0xBAD}), c.nthReport);
      std::vector<double> figures;
      const auto raised = Catch([&]() noexcept { figures = c.figures(Entries(), driver); });
      EXPECT_FALSE(raised.has_value()) << *raised;
      EXPECT_EQ(figures, c.undecoded);
      // Decoding depends on a good link. If the earlier GOOD survived beside an error code of 0,
      // the garbled reply would pass for a good one.
      EXPECT_NE(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_GOOD);
      EXPECT_TRUE(LineFreeForAnotherThread(driver, 1));
    }
  }
}

TEST_F(Exchange, TheHostsExceptionFromSetReplyCheckPassesThroughAndFreesTheLock) {
  // One error without flags or parameters and one with both, to show that neither is altered on
  // its way through the driver.
  for (const Raised& error : {HostError(0, {}), HostError(EXCEPTION_NONCONTINUABLE, {1, 2, 3})}) {
    SCOPED_TRACE(::testing::PrintToString(error));
    ports.Reset();
    ports.RaiseAt(kReplyCheck, error);
    const auto raised = Catch([&]() noexcept { State(1, 1); });
    ASSERT_TRUE(raised.has_value());
    // Compares the whole record with what the host raised; unlike an exception during the
    // transfer, this one is not turned into the driver's own error.
    EXPECT_EQ(*raised, error);
    EXPECT_EQ(ports.Positions(), std::vector<int>{kReplyCheck});  // nothing was sent
    // Nothing was exchanged, so the status of the fresh driver still stands.
    EXPECT_EQ(Entries().GetLinkStatus(driver, 1), DRAVINK_STATUS_GOOD);
    // Tried from another thread because a lock that its owner may enter again would look free from
    // this one.
    EXPECT_TRUE(LineFreeForAnotherThread(driver, 1));
  }
}

TEST_F(Exchange, AnExceptionOfGetErrorAfterAConsumedOnePassesThrough) {
  const Raised error = HostError(EXCEPTION_NONCONTINUABLE, {42});
  // This first exception is consumed and makes the driver call GetError, where the second one is
  // waiting.
  ports.RaiseAt(kTransfer, HostError(0, {}));
  ports.RaiseAt(kGetError, error);
  const auto raised = Catch([&]() noexcept { State(1, 1); });
  ASSERT_TRUE(raised.has_value());
  // Consumption covers the exchange only, not the question about its error code: the parameter 42
  // identifies the second exception, and the lock must be released on this path too.
  EXPECT_EQ(*raised, error);
  EXPECT_TRUE(LineFreeForAnotherThread(driver, 1));
}

TEST_F(Exchange, ARaisingRequestLeavesTheLockFree) {
  ports.Script({TestPortManager::Framed("01S11"), 3});
  // Here the driver itself raises, after a transfer that returned 3, so the release must also work
  // for its own exceptions.
  ASSERT_TRUE(Catch([&]() noexcept { State(1, 1); }).has_value());
  EXPECT_TRUE(LineFreeForAnotherThread(driver, 1));
}

// Only the low byte of a Boolean argument counts.
TEST_F(Exchange, BooleansAreTheirLowByte) {
  const struct {
    uint32_t value;
    bool truth;
  } cases[] = {{0, false},         {1, true},    {0x100, false},
               {0x101, true},      {0xFF, true}, {0xFFFFFF00u, false},
               {0x80000001u, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.value));
    // Each row compares the frames of all four calls below, so those of the row before have to go.
    ports.Reset();
    Entries().Stop(driver, 1, 1, c.value);  // Send
    Entries().StopEx(driver, 1, 1, 0, c.value);
    Entries().StopEx2(driver, 1, 1, 0, c.value);
    // The flag has the opposite sense here: a true value holds the frame back.
    Entries().Start(driver, 1, 1, 1, c.value);  // NoSend
    const std::string stop = TestPortManager::Framed("01B");
    // True therefore gives three stops and no start, false a start alone. 0x100 has the low byte 0
    // and counts as false, 0x80000001 has 1 and counts as true.
    const auto frames = c.truth ? std::vector<std::string>{stop, stop, stop}
                                : std::vector<std::string>{TestPortManager::Framed("01G")};
    EXPECT_EQ(ports.Frames(), frames);
  }
}

}  // namespace
}  // namespace dravink::wine
