/*
 * Exercises TBlockSocket over loopback: its error-number tables and errno translation, binding and
 * listening rules, the buffered reads (packet, terminated, fixed-size, byte) with their time-outs
 * and the leftover bytes kept in LineBuffer, what closing does, and waits under signals. Most
 * tests build a Pair, whose server end is the accepted socket and whose client comes from
 * test_support::Client. Reads are made on the server end, and LastError is checked after each
 * call, because with RaiseExcept off a failure is reported through LastError rather than thrown.
 * Setting RaiseExcept turns the same failures into ESocketError.
 */
#include "net/block_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "net/net_test_util.h"
#include "test_support/sinais.h"

namespace zevo {
namespace {

using test_support::Client;
using test_support::kWait;

// A listening socket on 127.0.0.1 and one accepted peer.
struct Pair {
  TBlockSocket listener;
  TBlockSocket server;
  std::unique_ptr<TBlockSocket> client;
  // Binding port "0" lets the system pick a free port, which GetLocalSinPort reads back. Accept
  // runs after Client has connected, so it takes the connection already queued, and Socket adopts
  // that handle as the server end.
  Pair() {
    listener.Bind("127.0.0.1", "0");
    listener.Listen();
    client = Client(listener.GetLocalSinPort());
    server.Socket(listener.Accept());
  }
};

// Codes outside the table fall back to "Other Winsock error (n)", and 0 gives an empty string. The
// loop counts every code from 1 to 19999 that has its own description, pinning the table at
// exactly 51 entries so that an added or lost row is caught.
TEST(BlockSocketErrors, DescriptionTable) {
  EXPECT_EQ(TBlockSocket::GetErrorDesc(0), "");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(-1), "Other Winsock error (-1)");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(10054), "Connection reset by peer");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(10059), "Too many references:can't splice");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(11004), "Valid name, no data record of requested type");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(10072), "Other Winsock error (10072)");
  int rows = 0;
  for (int code = 1; code < 20000; ++code)
    if (TBlockSocket::GetErrorDesc(code).rfind("Other Winsock error", 0) != 0) ++rows;
  EXPECT_EQ(rows, 51);
}

// The names stand for exactly these numbers; GetErrorName gives them back.
TEST(BlockSocketErrors, NamesAndNumbers) {
  struct Caso {
    int code;
    int number;
    const char* name;
  };
  // Each constant is checked against its literal number and against the name GetErrorName returns
  // for it. The DISCONNECT_ reasons are negative, so they cannot collide with the Windows-style
  // numbers.
  const Caso casos[] = {
      {WSAEWOULDBLOCK, 10035, "WSAEWOULDBLOCK"},
      {WSAEINPROGRESS, 10036, "WSAEINPROGRESS"},
      {WSAENOTSOCK, 10038, "WSAENOTSOCK"},
      {WSAEMSGSIZE, 10040, "WSAEMSGSIZE"},
      {WSAEADDRINUSE, 10048, "WSAEADDRINUSE"},
      {WSAECONNRESET, 10054, "WSAECONNRESET"},
      {WSAENOBUFS, 10055, "WSAENOBUFS"},
      {WSAETIMEDOUT, 10060, "WSAETIMEDOUT"},
      {WSAECONNREFUSED, 10061, "WSAECONNREFUSED"},
      {WSAEDISCON, 10101, "WSAEDISCON"},
      {WSAHOST_NOT_FOUND, 11001, "WSAHOST_NOT_FOUND"},
      {WSANO_DATA, 11004, "WSANO_DATA"},
      {DISCONNECT_TERMINATED, -1, "DISCONNECT_TERMINATED"},
      {DISCONNECT_NO_SOCKET, -2, "DISCONNECT_NO_SOCKET"},
      {DISCONNECT_SERVER_DISABLED, -3, "DISCONNECT_SERVER_DISABLED"},
      {DISCONNECT_SERVER_TERMINATING, -4, "DISCONNECT_SERVER_TERMINATING"},
      {DISCONNECT_NO_SERVER, -5, "DISCONNECT_NO_SERVER"},
      {DISCONNECT_DEACTIVATED, -6, "DISCONNECT_DEACTIVATED"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, c.number);
    EXPECT_STREQ(TBlockSocket::GetErrorName(c.number), c.name);
  }
  // The disconnect reasons have no description of their own.
  EXPECT_EQ(TBlockSocket::GetErrorDesc(DISCONNECT_DEACTIVATED), "Other Winsock error (-6)");
  // Unknown codes, 0 included, give an empty name, whereas GetErrorDesc gives a fallback text.
  EXPECT_STREQ(TBlockSocket::GetErrorName(0), "");
  EXPECT_STREQ(TBlockSocket::GetErrorName(10072), "");
  // An errno without a Windows number passes through unchanged.
  EXPECT_EQ(TBlockSocket::ErrnoToWinsock(ENOENT), ENOENT);
}

// ErrnoToWinsock folds several errno values into one code: EPIPE reads as a reset like ECONNRESET,
// and EBADF reads as a non-socket like ENOTSOCK. 0 maps to 0, so a success stays a success.
TEST(BlockSocketErrors, ErrnoMapping) {
  const std::pair<int, int> cases[] = {
      {ECONNRESET, WSAECONNRESET},
      {EPIPE, WSAECONNRESET},
      {ETIMEDOUT, WSAETIMEDOUT},
      {EADDRINUSE, WSAEADDRINUSE},
      {ECONNREFUSED, WSAECONNREFUSED},
      {EBADF, WSAENOTSOCK},
      {ENOTSOCK, WSAENOTSOCK},
      {EWOULDBLOCK, WSAEWOULDBLOCK},
      {EINPROGRESS, WSAEINPROGRESS},
      {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
      {EMFILE, WSAEMFILE},
      {0, 0},
  };
  for (auto [err, code] : cases) EXPECT_EQ(TBlockSocket::ErrnoToWinsock(err), code) << err;
}

// The same refusal is seen twice: first through LastError and LastErrorDesc with raising off, then
// as an ESocketError whose ErrorCode, ErrorMessage and what() text all carry the number and the
// description.
TEST(BlockSocketErrors, RaiseExceptCarriesNumberAndText) {
  TBlockSocket free_port;
  free_port.Bind("127.0.0.1", "0");
  int port = free_port.GetLocalSinPort();
  free_port.CloseSocket();  // bound, never listened: connecting is refused
  TBlockSocket c;
  c.Connect("127.0.0.1", std::to_string(port));
  EXPECT_EQ(c.LastError(), WSAECONNREFUSED);
  EXPECT_EQ(c.LastErrorDesc(), "Connection refused");
  TBlockSocket r;
  r.RaiseExcept = true;
  r.ConnectionTimeout = 2000;
  try {
    r.Connect("127.0.0.1", std::to_string(port));
    ADD_FAILURE();
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode, WSAECONNREFUSED);
    EXPECT_EQ(e.ErrorMessage, "Connection refused");
    EXPECT_EQ(std::string(e.what()), "TCP/IP Socket error 10061: Connection refused");
  }
}

TEST(BlockSocket, AnyAddressPortZeroBindsNothing) {
  TBlockSocket s;
  s.Bind("0.0.0.0", "0");
  EXPECT_EQ(s.LastError(), 0);
  EXPECT_EQ(s.Handle(), TBlockSocket::INVALID_SOCKET);
  s.Listen();
  EXPECT_EQ(s.LastError(), WSAENOTSOCK);
}

// A SetLinger made before any handle exists is remembered and applied when Bind creates the
// socket. Reading SO_LINGER back from the system finds lingering on with a zero time, even though
// 10 was passed.
TEST(BlockSocket, PendingLingerIsAppliedOnCreation) {
  TBlockSocket s;
  s.SetLinger(true, 10);
  s.Bind("127.0.0.1", "0");
  ASSERT_NE(s.Handle(), TBlockSocket::INVALID_SOCKET);
  linger lg{};
  socklen_t len = sizeof lg;
  ASSERT_EQ(getsockopt(s.Handle(), SOL_SOCKET, SO_LINGER, &lg, &len), 0);
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 0);
}

// A second Bind to a port that another socket listens on fails with WSAEADDRINUSE and its text,
// without throwing, since RaiseExcept is off.
TEST(BlockSocket, AddressInUse) {
  TBlockSocket a, b;
  a.Bind("127.0.0.1", "0");
  a.Listen();
  b.Bind("127.0.0.1", std::to_string(a.GetLocalSinPort()));
  EXPECT_EQ(b.LastError(), WSAEADDRINUSE);
  EXPECT_EQ(b.LastErrorDesc(), "Address already in use");
}

// RecvPacket returns whatever one read brings. When nothing comes within 50 ms it returns empty
// with WSAETIMEDOUT. When data arrives it returns the bytes and resets LastError to 0. Once the
// peer closes it returns empty with WSAECONNRESET, so an orderly end is reported as a reset.
TEST(BlockSocket, RecvPacketResetAndTimeout) {
  Pair p;
  EXPECT_EQ(p.server.GetRemoteSinIP(), "127.0.0.1");
  EXPECT_EQ(p.server.RecvPacket(50), "");
  EXPECT_EQ(p.server.LastError(), WSAETIMEDOUT);
  p.client->SendString("abc");
  EXPECT_EQ(p.server.RecvPacket(kWait), "abc");
  EXPECT_EQ(p.server.LastError(), 0);
  p.client->CloseSocket();
  EXPECT_EQ(p.server.RecvPacket(kWait), "");
  EXPECT_EQ(p.server.LastError(), WSAECONNRESET);
}

// RecvTerminated returns the text before the terminator and keeps whatever follows in LineBuffer
// for the next call. For example, "AB\rCD" gives "AB" and leaves "CD", which is returned only once
// its own "\r" arrives.
TEST(BlockSocket, RecvTerminatedKeepsTheRest) {
  Pair p;
  p.client->SendString("AB\rCD");
  EXPECT_EQ(p.server.RecvTerminated(kWait, "\r"), "AB");
  EXPECT_EQ(p.server.LineBuffer(), "CD");
  p.client->SendString("\r");
  EXPECT_EQ(p.server.RecvTerminated(kWait, "\r"), "CD");
  EXPECT_EQ(p.server.LineBuffer(), "");
  // A terminator split across packets is still found.
  p.client->SendString("XY\r");
  // The pause makes "XY\r" and "\nZ" likely to arrive as separate packets, so the two-byte
  // terminator straddles them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p.client->SendString("\nZ");
  EXPECT_EQ(p.server.RecvTerminated(kWait, "\r\n"), "XY");
  // An empty terminator returns nothing and leaves the buffered "Z" in place, which the check that
  // follows relies on.
  EXPECT_EQ(p.server.RecvTerminated(0, ""), "");
  // Time-out: what was gathered goes back to the buffer.
  EXPECT_EQ(p.server.RecvTerminated(50, "\r\n"), "");
  EXPECT_EQ(p.server.LastError(), WSAETIMEDOUT);
  EXPECT_EQ(p.server.LineBuffer(), "Z");
}

// InterPacketTimeout is left at its default here, so the 400 ms limit restarts with each arriving
// byte. Four bytes 150 ms apart take about 600 ms in all, yet the read succeeds.
TEST(BlockSocket, InterPacketTimeoutAppliesPerPacket) {
  Pair p;
  std::thread slow([&] {
    for (char ch : std::string("abcd")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      p.client->SendByte(static_cast<uint8_t>(ch));
    }
    p.client->SendString("\r");
  });
  // Each byte comes well within the time-out, the whole line does not.
  Bytes got = p.server.RecvTerminated(400, "\r");
  slow.join();
  EXPECT_EQ(p.server.LastError(), 0);
  EXPECT_EQ(got, "abcd");
}

TEST(BlockSocket, WithoutInterPacketTimeoutTheTimeoutBoundsTheWholeRead) {
  Pair p;
  p.server.InterPacketTimeout = false;
  std::thread slow([&] {
    for (char ch : std::string("abcd")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      p.client->SendByte(static_cast<uint8_t>(ch));
    }
    p.client->SendString("\r");
  });
  // With the limit covering the whole read, 400 ms lets in only the bytes sent at about 150 and
  // 300 ms, so the call times out having gathered them. The rest arrives later and joins them in
  // the buffer.
  EXPECT_EQ(p.server.RecvTerminated(400, "\r"), "");
  EXPECT_EQ(p.server.LastError(), WSAETIMEDOUT);
  slow.join();
  // What came in time stays for the next read.
  EXPECT_EQ(p.server.RecvTerminated(kWait, "\r"), "abcd");
}

// With raising on, a failed read keeps what it gathered just as it does
// without: the exception does not lose the start of a line.
TEST(BlockSocket, RaisedReadErrorsKeepWhatWasGathered) {
  Pair p;
  p.server.RaiseExcept = true;
  p.client->SendString("AB");
  EXPECT_THROW(p.server.RecvTerminated(100, "\r"), ESocketError);
  EXPECT_EQ(p.server.LineBuffer(), "AB");
  // RecvBufferStr also puts back its partial bytes: asking for 3 when only "AB" is there throws,
  // yet leaves both bytes in LineBuffer, so the later terminated read still returns "AB".
  EXPECT_THROW(p.server.RecvBufferStr(3, 100), ESocketError);
  EXPECT_EQ(p.server.LineBuffer(), "AB");
  p.client->SendString("\r");
  EXPECT_EQ(p.server.RecvTerminated(kWait, "\r"), "AB");
}

// A signal that cuts a wait short does not start it again from the top: each
// wait on a silent peer ends at its time-out while signals keep coming.
TEST(BlockSocket, SignalsDoNotStretchTheWaits) {
  Pair p;
  struct Caso {
    const char* nome;
    std::function<void()> espera;
  } casos[] = {
      {"RecvTerminated",
       [&] {
         EXPECT_EQ(p.server.RecvTerminated(150, "\r"), "");
         EXPECT_EQ(p.server.LastError(), WSAETIMEDOUT);
       }},
      {"CanRead", [&] { EXPECT_FALSE(p.server.CanRead(150)); }},
      {"WaitEvents",
       [&] {
         bool leitura = true, escrita = true, extra = true;
         // WaitEvents still returns true once its 150 ms pass. The read flag, set true beforehand,
         // must come back false because the peer sent nothing.
         EXPECT_TRUE(p.server.WaitEvents(false, -1, 150, leitura, escrita, extra));
         EXPECT_FALSE(leitura);
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // SinaisRepetidos delivers signals for as long as it lives. Parar ends them, and a false
    // result means, as the message says, that the wait lasted as long as the signals did.
    test_support::SinaisRepetidos sinais;
    c.espera();
    EXPECT_TRUE(sinais.Parar()) << "the wait lasted as long as the signals";
  }
}

// MaxLineLength caps the bytes gathered while looking for a terminator. 5000 bytes with no "\r"
// exceed the 1000 limit, so the read fails with WSAEMSGSIZE and, unlike a time-out, leaves
// LineBuffer empty.
TEST(BlockSocket, TerminatedReadIsCapped) {
  Pair p;
  p.server.MaxLineLength = 1000;
  p.client->SendString(Bytes(5000, 'x'));
  EXPECT_EQ(p.server.RecvTerminated(kWait, "\r"), "");
  EXPECT_EQ(p.server.LastError(), WSAEMSGSIZE);
  EXPECT_EQ(p.server.LineBuffer(), "");
}

// Fixed-size reads and single-byte reads draw from the same buffer. After 3 bytes and then one
// byte of "12345" have been taken, WaitingDataEx counts the 1 byte left. A zero-length request
// returns empty, and asking for 2 bytes within 50 ms times out with the lone "5" kept in
// LineBuffer.
TEST(BlockSocket, BufferReads) {
  Pair p;
  p.client->SendString("12345");
  EXPECT_EQ(p.server.RecvBufferStr(3, kWait), "123");
  EXPECT_EQ(p.server.RecvByte(kWait), '4');
  EXPECT_EQ(p.server.WaitingDataEx(), 1);
  EXPECT_EQ(p.server.RecvBufferStr(0, kWait), "");
  EXPECT_EQ(p.server.RecvBufferStr(2, 50), "");  // only one byte there
  EXPECT_EQ(p.server.LastError(), WSAETIMEDOUT);
  EXPECT_EQ(p.server.LineBuffer(), "5");
}

TEST(BlockSocket, CloseDiscardsUnreadDataSoThePeerSeesAnOrderlyEnd) {
  Pair p;
  p.client->SendString("nao lido");
  // The loop waits, up to about a second, until the bytes are queued at the server, so CloseSocket
  // really has unread data to discard.
  for (int i = 0; i < 1000 && p.server.WaitingData() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  p.server.CloseSocket();
  EXPECT_EQ(p.server.Handle(), TBlockSocket::INVALID_SOCKET);
  char buf[16];
  // Unread data at close would make the system reset the connection.
  ssize_t n = recv(p.client->Handle(), buf, sizeof buf, 0);
  // A return of 0 from recv is the orderly end of the stream; a reset would make it return -1
  // instead.
  EXPECT_EQ(n, 0) << errno;
}

TEST(BlockSocket, LargeSendArrivesWhole) {
  Pair p;
  // The 300000 bytes carry a pattern (i * 31 cut to a char), so a lost, reordered or repeated
  // chunk breaks the final comparison.
  Bytes big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  // Sending from another thread lets the reads drain the connection while it is being written, so
  // neither side waits on the other.
  std::thread sender([&] { p.client->SendString(big); });
  Bytes got;
  while (got.size() < big.size()) {
    Bytes part = p.server.RecvPacket(kWait);
    ASSERT_EQ(p.server.LastError(), 0);
    // RecvPacket hands back at most 65536 bytes per call, and the client's SendCounter must end up
    // equal to the full size sent.
    EXPECT_LE(part.size(), 65536u);
    got += part;
  }
  sender.join();
  EXPECT_EQ(got, big);
  EXPECT_EQ(p.client->SendCounter(), big.size());
}

TEST(BlockSocket, SendToClosedPeerFailsWithoutSignal) {
  Pair p;
  p.server.CloseSocket();
  // The first send may still be accepted; the following ones fail with a
  // reset instead of killing the process with SIGPIPE.
  int err = 0;
  // Up to 50 sends, 5 ms apart, give the reset time to come back from the closed peer; the loop
  // stops at the first error.
  for (int i = 0; i < 50 && err == 0; ++i) {
    p.client->SendString(Bytes(1000, 'x'));
    err = p.client->LastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(err, WSAECONNRESET);
}

TEST(BlockSocket, CloseFromAnotherThreadWakesTheReader) {
  Pair p;
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    // CanRead would wait up to six times kWait. Closing the socket from the main thread must end
    // that wait early and leave the handle invalid.
    p.server.CanRead(kWait * 6);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto t0 = std::chrono::steady_clock::now();
  p.server.CloseSocket();
  reader.join();
  EXPECT_TRUE(returned);
  // kWait is in milliseconds, so kWait / 1000 expresses the same bound in seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(kWait / 1000));
  EXPECT_EQ(p.server.Handle(), TBlockSocket::INVALID_SOCKET);
}

TEST(BlockSocket, IPv6Loopback) {
  TBlockSocket l;
  l.Bind("::1", "0");
  // A failed Bind to "::1" marks a host without IPv6 loopback and skips the test. Otherwise
  // listen, connect, accept and one round trip must all work, with GetRemoteSinIP reporting "::1".
  if (l.LastError() != 0) GTEST_SKIP() << "no IPv6 loopback here";
  l.Listen();
  TBlockSocket c;
  c.Connect("::1", std::to_string(l.GetLocalSinPort()));
  ASSERT_EQ(c.LastError(), 0);
  TBlockSocket s;
  s.Socket(l.Accept());
  EXPECT_EQ(s.GetRemoteSinIP(), "::1");
  c.SendString("v6");
  EXPECT_EQ(s.RecvPacket(kWait), "v6");
}

}  // namespace
}  // namespace zevo
