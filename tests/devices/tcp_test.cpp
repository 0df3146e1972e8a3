// The TCP device against a loopback server that the test plays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "devices/device.h"
#include "devices/device_tcp.h"
#include "devices/device_test_util.h"
#include "net/block_socket.h"
#include "test_support/free_port.h"

namespace zevo {
namespace {

using test_support::LogLines;
using test_support::ScratchDir;

// A listening socket on 127.0.0.1 and the one peer it accepted.
class Servidor {
 public:
  // The port in a is left at zero, so the system picks a free loopback port; getsockname then
  // reads the chosen port back into a, and any failed step throws.
  Servidor() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int um = 1;
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 4) != 0 ||
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("listen");
    port_ = ntohs(a.sin_port);
  }
  ~Servidor() {
    FecharPeer();
    ::close(lfd_);
  }
  int port() const { return port_; }
  std::string Nome() const { return "TCP:127.0.0.1:" + std::to_string(port_); }
  // Closes any earlier peer first, so a call after a reconnect replaces it. It waits up to 10 s
  // for a queued connection. A failed ASSERT only returns from this method.
  void Aceitar() {
    FecharPeer();
    pollfd p{lfd_, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    peer_ = ::accept(lfd_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  void Enviar(const Bytes& b) {
    ASSERT_EQ(::send(peer_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Returns fewer than n bytes if a poll sees nothing for 10 s or the peer closes. Each recv asks
  // only for the missing count, so bytes past n stay queued.
  Bytes Receber(size_t n) {
    Bytes r;
    while (r.size() < n) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      ssize_t k = ::recv(peer_, buf, std::min(sizeof buf, n - r.size()), 0);
      if (k <= 0) break;
      r.append(buf, static_cast<size_t>(k));
    }
    return r;
  }
  void FecharPeer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

 private:
  int lfd_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

// Gives the ESocketError code, or 0 when f returns normally; other exceptions pass through.
int SocketError(const std::function<void()>& f) {
  try {
    f();
  } catch (const ESocketError& e) {
    return e.ErrorCode;
  }
  return 0;
}

TEST(TcpPortName, HostAndPort) {
  struct Case {
    const char* porta;
    const char* host;
    const char* port;
  };
  // By this table, a missing or empty port becomes "9100", and a six-digit port is cut to its
  // first five digits. The prefix matches in either case.
  const Case casos[] = {
      {"TCP:10.0.0.5", "10.0.0.5", "9100"},
      {"TCP:10.0.0.5:4001", "10.0.0.5", "4001"},
      {"TCP:10.0.0.5:123456", "10.0.0.5", "12345"},
      {"tcp:impressora:", "impressora", "9100"},
      {"TCP:", "", "9100"},
      {"TCP", "", "9100"},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(c.porta);
    std::string host, port;
    TRIRuDeviceTCP::SepararHostPorta(c.porta, host, port);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

class TcpTest : public ::testing::Test {
 protected:
  // Ativar connects before Aceitar runs. The listen backlog of 4 holds that connection until it is
  // accepted.
  void Open() {
    d.SetPorta(srv.Nome());
    ASSERT_EQ(d.DeviceType(), TRIRuDeviceType::dtTCP);
    d.Ativar();
    srv.Aceitar();
  }
  Servidor srv;
  TRIRuDevice d;
};

TEST_F(TcpTest, SendAndReadEveryWay) {
  ScratchDir dir;
  d.SetArqLOG(dir / "tcp.log");
  Open();
  d.EnviaString(Bytes("\x05P\x00\r", 4));
  EXPECT_EQ(srv.Receber(4), Bytes("\x05P\x00\r", 4));
  d.EnviaByte(0xE0);
  EXPECT_EQ(srv.Receber(1), "\xE0");

  // One send carries the terminated line and eight more bytes. The terminated read returns "OK"
  // without "\r\n", and the eight bytes stay buffered for the next reads.
  srv.Enviar("OK\r\n12345678");
  EXPECT_EQ(d.LeString(5000, 0, "\r\n"), "OK");
  EXPECT_EQ(d.BytesParaLer(), 8);
  EXPECT_EQ(d.LeString(5000, 5, ""), "12345");
  EXPECT_EQ(d.LeByte(5000), '6');
  EXPECT_EQ(d.LeString(5000, 0, ""), "78");

  std::vector<std::string> linhas = LogLines(dir / "tcp.log");
  auto it = std::find(linhas.begin(), linhas.end(), "Ativar - Porta TCP: " + srv.Nome());
  ASSERT_NE(it, linhas.end());
  EXPECT_EQ(*(it + 1), "   TRIRuDeviceTCP.Conectar(" + srv.Nome() + ", 3000)");
  EXPECT_EQ(*(it + 2), "   TRIRuDeviceTCP.Desconectar(True)");
  EXPECT_EQ(*(it + 3), "  IP:127.0.0.1, Porta:" + std::to_string(srv.port()) + ")");
}

TEST_F(TcpTest, ChunkedSend) {
  ScratchDir dir;
  d.SetArqLOG(dir / "tcp.log");
  Open();
  d.SetSendBytesCount(4);
  d.SetSendBytesInterval(20);
  d.EnviaString("0123456789");
  EXPECT_EQ(srv.Receber(10), "0123456789");
  std::vector<std::string> linhas = LogLines(dir / "tcp.log");
  // Ten bytes in chunks of 4 go out as three chunks (4, 4, 2). The log still shows "BytesToSend:4"
  // and one Sleep(20) for each of the three.
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), "  BytesToSend:4"), 3);
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), "  Sleep(20)"), 3);
}

TEST_F(TcpTest, ReadTimeOutAndPeerClose) {
  Open();
  // With a silent peer, both the packet read and the terminated read end with WSAETIMEDOUT, and
  // the connection stays up for the next step.
  EXPECT_EQ(SocketError([&] { d.LeString(100, 0, ""); }), WSAETIMEDOUT);
  EXPECT_EQ(SocketError([&] { d.LeString(100, 0, "\r"); }), WSAETIMEDOUT);
  srv.FecharPeer();
  // The closed peer ends the read with WSAECONNRESET long before the 5000 ms time-out, and the
  // device is left inactive.
  EXPECT_EQ(SocketError([&] { d.LeString(5000, 0, ""); }), WSAECONNRESET);
  // The connection is gone: the component is inactive and connects again.
  EXPECT_FALSE(d.Ativo());
  d.Ativar();
  srv.Aceitar();
  srv.Enviar("de novo");
  EXPECT_EQ(d.LeString(5000, 7, ""), "de novo");
}

TEST_F(TcpTest, ClearDiscardsWhatIsPending) {
  Open();
  srv.Enviar("lixo\r\nmais");
  // Waiting until all 10 bytes are counted makes sure Limpar drops every one of them, not just
  // those that had arrived.
  ASSERT_TRUE(test_support::WaitFor([&] { return d.BytesParaLer() == 10; }));
  d.Limpar();
  EXPECT_EQ(d.BytesParaLer(), 0);
  srv.Enviar("novo");
  EXPECT_EQ(d.LeString(5000, 4, ""), "novo");
}

TEST_F(TcpTest, ActivatingAgainReconnects) {
  Open();
  d.Desativar();
  d.Ativar();
  // Reactivation opens a new connection, so the server must accept again; Aceitar closes the old
  // peer first.
  srv.Aceitar();
  d.EnviaString("x");
  EXPECT_EQ(srv.Receber(1), "x");
}

TEST(TcpDevice, RefusedConnectionLeavesItInactive) {
  TRIRuDevice d;
  // FreePort gives a port with no listener, so the connect is refused and Ativar throws.
  d.SetPorta("TCP:127.0.0.1:" + std::to_string(test_support::FreePort()));
  EXPECT_EQ(SocketError([&] { d.Ativar(); }), WSAECONNREFUSED);
  EXPECT_FALSE(d.Ativo());
}

}  // namespace
}  // namespace zevo
