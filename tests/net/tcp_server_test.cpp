/*
 * Drives TRIRuTCPServer on loopback through its connect, data and disconnect callbacks. The
 * fixture records each callback as an Event, under a mutex, together with the calling thread and
 * the socket's remote address. Tests start the server on a free port, connect TBlockSocket
 * clients, and pump the test's EventLoop with RunUntil or RunFor so that callbacks handed to the
 * main thread can run. By default callbacks run there, and SetUsaSynchronize(false) moves them
 * onto connection threads. The cases cover terminator and packet framing, replies, deactivation
 * and destruction with live clients, setter rules while active, targeted sends, Terminar, and
 * limits on unread output.
 */
#include "net/tcp_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "net/net_test_util.h"
#include "runtime/event_loop.h"
#include "runtime/exception.h"

namespace zevo {
namespace {

using test_support::Client;
using test_support::kWait;

struct Event {
  char kind;  // 'C' connect, 'R' data, 'D' disconnect
  // The server's socket for the connection; after the event has passed, it is only compared as a
  // pointer.
  TBlockSocket* socket;
  // Error code of a 'D' event; 0 for the other kinds.
  int erro = 0;
  std::string text;  // data or description
  // Thread that ran the callback, compared with the test thread to tell where events were
  // dispatched.
  std::thread::id thread;
  std::string ip;  // the socket's remote address, read during the event
};

class TcpServerTest : public ::testing::Test {
 protected:
  // Every callback records its event before doing anything else, so the counts stay exact.
  // on_conecta_ and echo_ are read only when a callback runs, which lets a test set them after
  // SetUp.
  void SetUp() override {
    srv_ = std::make_unique<TRIRuTCPServer>();
    srv_->SetIP("127.0.0.1");
    srv_->SetPort("0");  // any free port
    // The wait interval is clamped to 10..5000, as PropertyRules checks.
    srv_->SetWaitInterval(20);
    srv_->OnConecta = [this](TBlockSocket* s, Bytes& enviar) {
      Add({'C', s, 0, "", std::this_thread::get_id(), {}});
      if (on_conecta_) on_conecta_(s, enviar);
    };
    srv_->OnRecebeDados = [this](TBlockSocket* s, const Bytes& data, Bytes& enviar) {
      Add({'R', s, 0, data, std::this_thread::get_id(), {}});
      // With echo_ on, each delivered chunk goes back prefixed by "eco:" through the enviar
      // out-parameter; for example, "x" returns "eco:x".
      if (echo_) enviar = "eco:" + data;
    };
    srv_->OnDesConecta = [this](TBlockSocket* s, int erro, const std::string& desc) {
      Add({'D', s, erro, desc, std::this_thread::get_id(), {}});
    };
  }
  void TearDown() override { srv_.reset(); }

  int Start() {
    srv_->Ativar();
    // Ativar binds and listens; the port actually chosen for "0" is read back from the listening
    // socket.
    return srv_->TCPBlockSocket()->GetLocalSinPort();
  }
  void Add(Event e) {
    if (e.socket) e.ip = e.socket->GetRemoteSinIP();  // the socket lives only until the end
    // The lock is needed because, without Synchronize, callbacks run on connection threads at the
    // same time as the test reads Events().
    std::lock_guard g(m_);
    events_.push_back(std::move(e));
  }
  // Returns a copy, so callers can inspect it while callbacks keep appending.
  std::vector<Event> Events() {
    std::lock_guard g(m_);
    return events_;
  }
  bool WaitEvents(size_t n) {
    // Pumps loop_ so that main-thread callbacks can run, until at least n events are recorded or
    // kWait passes; false means the wait ran out.
    return loop_.RunUntil([&] { return Events().size() >= n; }, kWait);
  }
  // Reads from a client until `want` bytes came or the wait ends.
  Bytes ReadN(TBlockSocket& c, size_t want) {
    Bytes got;
    while (got.size() < want) {
      Bytes p = c.RecvPacket(kWait);
      // Any error, a time-out included, ends the read with what was gathered, so a short result
      // shows up as a failed comparison rather than a hang.
      if (c.LastError() != 0) break;
      got += p;
    }
    return got;
  }

  EventLoop loop_;
  std::unique_ptr<TRIRuTCPServer> srv_;
  std::mutex m_;
  std::vector<Event> events_;
  bool echo_ = false;
  std::function<void(TBlockSocket*, Bytes&)> on_conecta_;
};

// A client that closes its end is reported as a disconnect with WSAECONNRESET, on the same socket
// pointer as its connect event.
TEST_F(TcpServerTest, ClientThatClosesGivesConnectThenReset) {
  int port = Start();
  auto c = Client(port);
  ASSERT_EQ(c->LastError(), 0);
  ASSERT_TRUE(WaitEvents(1));
  c->CloseSocket();
  ASSERT_TRUE(WaitEvents(2));
  auto ev = Events();
  EXPECT_EQ(ev[0].kind, 'C');
  EXPECT_EQ(ev[0].ip, "127.0.0.1");
  EXPECT_EQ(ev[1].kind, 'D');
  EXPECT_EQ(ev[1].socket, ev[0].socket);
  EXPECT_EQ(ev[1].erro, WSAECONNRESET);
  EXPECT_EQ(ev[1].text, "Connection reset by peer");
  // Events ran on the main thread; the connection left the list.
  EXPECT_EQ(ev[0].thread, std::this_thread::get_id());
  // A Count of 0 shows that the finished connection was removed from ThreadList.
  EXPECT_EQ(srv_->ThreadList().Count(), 0);
}

TEST_F(TcpServerTest, TerminatorModeKeepsTheRestForTheNextRead) {
  // SetTerminador takes character codes such as "#13,#10", and StrTerminador gives back the bytes
  // "\r\n". Each data event then carries one terminated line.
  srv_->SetTerminador("#13,#10");
  EXPECT_EQ(srv_->StrTerminador(), "\r\n");
  int port = Start();
  auto c = Client(port);
  ASSERT_TRUE(WaitEvents(1));
  c->SendString("AB\r\nCD");
  ASSERT_TRUE(WaitEvents(2));
  // RunFor gives the server 100 ms in which it could wrongly deliver the unterminated "CD" before
  // the count is checked.
  loop_.RunFor(100);
  ASSERT_EQ(Events().size(), 2u);  // CD waits for its terminator
  c->SendString("\r\nEF\r\n");
  ASSERT_TRUE(WaitEvents(3));
  auto ev = Events();
  EXPECT_EQ(ev[1].text, "AB");
  EXPECT_EQ(ev[2].text, "CD");
}

TEST_F(TcpServerTest, PacketModeDeliversWhatArrivedTogetherAsOne) {
  int port = Start();
  std::unique_ptr<TBlockSocket> c;
  // Both sends happen before the connection thread reads anything: it waits
  // for this handler (run on the main thread) to return first.
  on_conecta_ = [&](TBlockSocket*, Bytes&) {
    c->SendString("AB");
    c->SendString("CD");
    // The pause lets both sends reach the server before the handler returns, so the first read
    // finds "AB" and "CD" together.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // c is assigned before the connect handler runs, because that handler runs on the main thread
  // only inside WaitEvents.
  c = Client(port);
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(Events()[1].text, "ABCD");
}

// Text that the connect handler puts in enviar is sent first ("ola"); after that, each data event
// echoes. The reader waits for 3 bytes, sends "x" and expects 5 more, giving "olaeco:x". The
// reading runs on its own thread because the main thread must pump loop_ for the handlers to run.
TEST_F(TcpServerTest, RepliesFromConnectAndData) {
  echo_ = true;
  on_conecta_ = [](TBlockSocket*, Bytes& enviar) { enviar = "ola"; };
  int port = Start();
  auto c = Client(port);
  std::atomic<bool> done{false};
  Bytes got;
  std::thread reader([&] {
    got = ReadN(*c, 3);
    c->SendString("x");
    got += ReadN(*c, 5);
    done = true;
  });
  ASSERT_TRUE(loop_.RunUntil([&] { return done.load(); }, kWait));
  reader.join();
  EXPECT_EQ(got, "olaeco:x");
}

TEST_F(TcpServerTest, DeactivationWithTwoClients) {
  int port = Start();
  auto c1 = Client(port);
  ASSERT_TRUE(WaitEvents(1));
  auto c2 = Client(port);
  ASSERT_TRUE(WaitEvents(2));
  TBlockSocket* s1 = Events()[0].socket;
  TBlockSocket* s2 = Events()[1].socket;
  // Desativar works synchronously: it returns with the server inactive and ThreadList empty, and
  // the notices it raises have already run on the calling thread.
  srv_->Desativar();
  EXPECT_FALSE(srv_->Ativo());
  EXPECT_EQ(srv_->ThreadList().Count(), 0);
  auto ev = Events();
  ASSERT_EQ(ev.size(), 5u);  // three notices at once, on the caller's thread
  // The notices go out in reverse order of connection: s2 first, then s1.
  EXPECT_EQ(ev[2].socket, s2);
  EXPECT_EQ(ev[3].socket, s1);
  for (int i : {2, 3}) {
    EXPECT_EQ(ev[i].kind, 'D');
    EXPECT_EQ(ev[i].erro, DISCONNECT_NO_SERVER);
    EXPECT_EQ(ev[i].text, "TRIRuTCPServer.Desativar");
  }
  // The last notice has no socket and reports DISCONNECT_DEACTIVATED for the server itself.
  EXPECT_EQ(ev[4].socket, nullptr);
  EXPECT_EQ(ev[4].erro, DISCONNECT_DEACTIVATED);
  EXPECT_EQ(ev[4].text, "TRIRuTCPServer.Desativar");
  // Then one -1 notice per client from its own thread's end.
  ASSERT_TRUE(WaitEvents(7));
  loop_.RunFor(100);
  ev = Events();
  ASSERT_EQ(ev.size(), 7u);
  std::set<TBlockSocket*> seen;
  for (int i : {5, 6}) {
    EXPECT_EQ(ev[i].erro, DISCONNECT_TERMINATED);
    // DISCONNECT_TERMINATED is -1, which has no description, so the text is the fallback.
    EXPECT_EQ(ev[i].text, "Other Winsock error (-1)");
    seen.insert(ev[i].socket);
  }
  EXPECT_EQ(seen, (std::set<TBlockSocket*>{s1, s2}));
  // The clients see their connections closed.
  c1->RecvPacket(kWait);
  EXPECT_EQ(c1->LastError(), WSAECONNRESET);
  // And the server can listen again.
  EXPECT_NO_THROW(srv_->Ativar());
  EXPECT_TRUE(srv_->Ativo());
}

// Starting on a port that another socket already listens on throws an Exception whose text is the
// error number and description, followed by a line naming the port. The server stays inactive and
// raises no events.
TEST_F(TcpServerTest, PortInUseFailsWithTheTwoLineMessage) {
  TBlockSocket other;
  other.Bind("127.0.0.1", "0");
  other.Listen();
  ASSERT_EQ(other.LastError(), 0);
  std::string port = std::to_string(other.GetLocalSinPort());
  srv_->SetPort(port);
  try {
    srv_->Ativar();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "Erro: 10048 - Address already in use\r\nNão foi possível criar serviço na porta: " + port);
  }
  EXPECT_FALSE(srv_->Ativo());
  EXPECT_TRUE(Events().empty());
}

TEST_F(TcpServerTest, AnyAddressWithPortZeroBindsNothingAndFailsAtListen) {
  srv_->SetIP("0.0.0.0");
  srv_->SetPort("0");
  try {
    srv_->Ativar();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Erro: 10038 - Socket operation on nonsocket\r\nNão foi possível criar serviço na "
              "porta: 0");
  }
  EXPECT_FALSE(srv_->Ativo());
}

// A handler that throws ends only its own connection: the disconnect carries error 0 and an empty
// text, the client sees a reset, and the server stays active.
TEST_F(TcpServerTest, ExceptionInConnectHandlerEndsThatConnection) {
  on_conecta_ = [](TBlockSocket*, Bytes&) { throw Exception("falhou"); };
  int port = Start();
  auto c = Client(port);
  ASSERT_TRUE(WaitEvents(2));
  auto ev = Events();
  EXPECT_EQ(ev[1].kind, 'D');
  EXPECT_EQ(ev[1].erro, 0);
  EXPECT_EQ(ev[1].text, "");
  c->RecvPacket(kWait);
  EXPECT_EQ(c->LastError(), WSAECONNRESET);  // the server closed it
  EXPECT_TRUE(srv_->Ativo());                // nothing else is affected
}

// With a single "\r" terminator, 200000 bytes without one pass the 64 KiB cap. The bad client is
// dropped with WSAEMSGSIZE and no data event, and the good client opened alongside it is still
// echoed normally.
TEST_F(TcpServerTest, TerminatorReadIsCappedAt64KiB) {
  echo_ = true;
  srv_->SetTerminador("#13");
  int port = Start();
  auto bad = Client(port);
  auto good = Client(port);
  ASSERT_TRUE(WaitEvents(2));
  // Sent from another thread, so the main thread can pump loop_ while the 200000 bytes go out.
  std::thread sender([&] { bad->SendString(Bytes(200000, 'x')); });
  ASSERT_TRUE(loop_.RunUntil(
      [&] {
        for (auto& e : Events())
          if (e.kind == 'D') return true;
        return false;
      },
      kWait));
  sender.join();
  // The last 'D' event found is kept; only the bad client disconnects here.
  Event d;
  for (auto& e : Events())
    if (e.kind == 'D') d = e;
  EXPECT_EQ(d.erro, WSAEMSGSIZE);
  EXPECT_EQ(d.text, "Message too long");
  for (auto& e : Events()) EXPECT_NE(e.kind, 'R');  // nothing was delivered
  // The other client is still served.
  good->SendString("ok\r");
  std::atomic<bool> done{false};
  Bytes got;
  std::thread reader([&] {
    got = ReadN(*good, 6);
    done = true;
  });
  ASSERT_TRUE(loop_.RunUntil([&] { return done.load(); }, kWait));
  reader.join();
  EXPECT_EQ(got, "eco:ok");
}

TEST_F(TcpServerTest, TerminatorReadTimesOut) {
  srv_->SetTerminador("#13");
  // "sem fim" never gets its "\r", so under SetTimeOut(200) the wait for a terminator ends the
  // connection with WSAETIMEDOUT.
  srv_->SetTimeOut(200);
  int port = Start();
  auto c = Client(port);
  c->SendString("sem fim");
  ASSERT_TRUE(WaitEvents(2));
  auto ev = Events();
  EXPECT_EQ(ev[1].kind, 'D');
  EXPECT_EQ(ev[1].erro, WSAETIMEDOUT);
  EXPECT_EQ(ev[1].text, "Connection timed out");
}

TEST_F(TcpServerTest, PropertyRules) {
  // Wait intervals are clamped to 10..5000, so 0 and -5 become 10, and 99999 becomes 5000.
  const std::pair<int, int> waits[] = {{0, 10},      {10, 10},     {-5, 10},     {11, 11},
                                       {4999, 4999}, {5000, 5000}, {99999, 5000}};
  for (auto [in, out] : waits) {
    srv_->SetWaitInterval(in);
    EXPECT_EQ(srv_->WaitInterval(), out) << in;
  }
  srv_->SetWaitInterval(20);
  // A raw "\r" is accepted and shown back in its "#13" code form. The text after '|' in "#13,#10 |
  // CR LF" leaves the result "\r\n", and an empty string clears the terminator.
  srv_->SetTerminador("\r");
  EXPECT_EQ(srv_->StrTerminador(), "\r");
  EXPECT_EQ(srv_->Terminador(), "#13");
  srv_->SetTerminador("#13,#10 | CR LF");
  EXPECT_EQ(srv_->StrTerminador(), "\r\n");
  srv_->SetTerminador("");
  EXPECT_EQ(srv_->StrTerminador(), "");

  // Once the server is active, changing the port, IP or terminator throws the fixed message,
  // except for setting the port to its current value. Time-out and synchronize settings may still
  // change.
  Start();
  const std::string msg = "Não é possível modificar as propriedades com o componente Ativo";
  std::string port = srv_->Port();
  EXPECT_NO_THROW(srv_->SetPort(port));
  try {
    srv_->SetPort("1");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), msg);
  }
  EXPECT_THROW(srv_->SetIP("127.0.0.1"), Exception);  // IP: always checked
  EXPECT_THROW(srv_->SetTerminador("#3"), Exception);
  EXPECT_NO_THROW(srv_->SetTimeOut(100));
  EXPECT_NO_THROW(srv_->SetUsaSynchronize(true));
}

TEST_F(TcpServerTest, EnviarStringAndTerminar) {
  try {
    // EnviarString needs an active server. Index -1 sends to every connection, and sending to none
    // is accepted. An index with no connection throws, naming the number.
    srv_->EnviarString("x", -1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Componente RIRuTCPServer não está ATIVO");
  }
  int port = Start();
  EXPECT_NO_THROW(srv_->EnviarString("x", -1));  // no connections: nothing
  try {
    srv_->EnviarString("x", 0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Numero de conexão inexistente: 0");
  }
  auto c1 = Client(port);
  ASSERT_TRUE(WaitEvents(1));
  auto c2 = Client(port);
  ASSERT_TRUE(WaitEvents(2));
  // Indices follow the order of connection from zero, so index 1 is the second client and "um"
  // reaches only c2, while "!" reaches both.
  srv_->EnviarString("um", 1);
  srv_->EnviarString("!", -1);
  EXPECT_EQ(ReadN(*c2, 3), "um!");
  EXPECT_EQ(ReadN(*c1, 1), "!");
  // With two connections, index 2 is out of range for Terminar as well.
  EXPECT_THROW(srv_->Terminar(2), Exception);
  srv_->Terminar(0);
  ASSERT_TRUE(WaitEvents(3));
  auto ev = Events();
  EXPECT_EQ(ev[2].kind, 'D');
  EXPECT_EQ(ev[2].socket, ev[0].socket);
  // Either DISCONNECT_TERMINATED or DISCONNECT_NO_SOCKET is accepted for the connection ended by
  // Terminar.
  EXPECT_TRUE(ev[2].erro == -1 || ev[2].erro == -2) << ev[2].erro;
  c1->RecvPacket(kWait);
  EXPECT_EQ(c1->LastError(), WSAECONNRESET);
  // Only c2's connection remains in the list.
  EXPECT_EQ(srv_->ThreadList().Count(), 1);
}

TEST_F(TcpServerTest, WithoutSynchronizeEventsRunOnConnectionThreads) {
  // Without Synchronize, every callback runs on a connection thread, so none of the three events
  // carries the test thread's id.
  srv_->SetUsaSynchronize(false);
  int port = Start();
  auto c = Client(port);
  c->SendString("a");
  c->CloseSocket();
  ASSERT_TRUE(WaitEvents(3));
  for (auto& e : Events()) EXPECT_NE(e.thread, std::this_thread::get_id());
  auto ev = Events();
  EXPECT_EQ(ev[2].erro, WSAECONNRESET);
}

// Destroying the server with five live, echoing connections raises no disconnect events and
// returns. Afterwards each client sees its connection end, rather than having its reads time out.
TEST_F(TcpServerTest, DestroyingWithLiveConnectionsRaisesNoEventsAndDoesNotHang) {
  echo_ = true;
  int port = Start();
  std::vector<std::unique_ptr<TBlockSocket>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(Client(port));
  ASSERT_TRUE(WaitEvents(5));
  // Data in flight: some connection threads are waiting for the main thread
  // to run their data event when the server goes away.
  for (auto& c : clients) c->SendString("z");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  srv_.reset();
  for (auto& e : Events()) EXPECT_NE(e.kind, 'D');
  for (auto& c : clients) {
    c->RecvPacket(kWait);
    c->RecvPacket(kWait);  // the echo may come first
    EXPECT_NE(c->LastError(), WSAETIMEDOUT);
  }
}

// Output a client never reads: sending returns at once, and the connection
// ends with its reason either when the queue passes its limit or when the
// client took nothing for too long.
TEST_F(TcpServerTest, OutputThatIsNeverReadEndsTheConnectionWithoutBlocking) {
  // Two ways to end a connection whose client never reads. One case uses a 256 KiB queue cap with
  // no stall limit and must end with WSAENOBUFS. The other uses a 1 GiB cap with a 300 ms
  // no-progress limit and must end with WSAETIMEDOUT.
  struct {
    const char* nome;
    size_t limite;
    int sem_envio_ms;
    int erro;
    const char* desc;
  } casos[] = {
      {"queue limit", 256 * 1024, 0, WSAENOBUFS, "Saída pendente acima do limite"},
      {"no progress", 1u << 30, 300, WSAETIMEDOUT, "Nenhum envio aceito pelo terminal"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // SetUp is called again to build a fresh server and fresh callbacks for each case, and events_
    // is cleared by hand because both cases share one fixture.
    SetUp();
    events_.clear();
    srv_->SetMaxSaidaPendente(c.limite);
    srv_->SetTempoSemEnvio(c.sem_envio_ms);
    int port = Start();
    auto cli = std::make_unique<TBlockSocket>();
    // This client never reads, so its receive side fills and the server's pending output grows.
    cli->Connect("127.0.0.1", std::to_string(port));
    ASSERT_TRUE(WaitEvents(1));
    const Bytes bloco(64 * 1024, 'q');
    int enviados = 0;
    // Each call returns at once; keep going until the server gives up.
    bool fim = loop_.RunUntil(
        [&] {
          if (Events().size() >= 2) return true;
          // Blocks are sent only while the single connection is alive, capped at 2000 of 64 KiB
          // (125 MiB). Each call returns at once, so RunUntil keeps pumping.
          if (srv_->ThreadList().Count() == 1 && enviados < 2000) {
            srv_->EnviarString(bloco, 0);
            ++enviados;
          }
          return false;
        },
        kWait);
    ASSERT_TRUE(fim) << enviados << " blocks sent";
    auto ev = Events();
    EXPECT_EQ(ev[1].kind, 'D');
    EXPECT_EQ(ev[1].erro, c.erro);
    // The description is matched as a substring, since the text may carry more than the reason.
    EXPECT_NE(ev[1].text.find(c.desc), std::string::npos) << ev[1].text;
    // The server is destroyed before the next case's SetUp replaces it.
    srv_.reset();
  }
}

}  // namespace
}  // namespace zevo
