// The hook device: opening, closing, sending and reading through the
// caller's callbacks.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "devices/device.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

// Fixture: each test gets a fresh TRIRuDevice set to port "DLL". That is the name the activation
// and deactivation callbacks receive, as ActivationHandsPortAndFullSettings checks.
class HookTest : public ::testing::Test {
 protected:
  HookTest() { d.SetPorta("DLL"); }
  TRIRuDevice d;
};

// With only the send callback set, reads give nothing: LeString returns "" and LeByte returns 0.
// The expected vector shows each send reaching the callback whole, in one call, even with a send
// count of 2 and a 500 ms interval.
TEST_F(HookTest, OnlyTheSendCallback) {
  std::vector<Bytes> enviados;
  d.SetHookEnviaString([&](const Bytes& b) { enviados.push_back(b); });
  d.SetSendBytesCount(2);
  d.SetSendBytesInterval(500);
  d.Ativar();
  EXPECT_TRUE(d.Ativo());
  d.Limpar();
  EXPECT_EQ(d.LeString(5000, 3, ""), "");
  EXPECT_EQ(d.LeByte(5000), 0);
  // The explicit length 4 keeps the embedded NUL; a plain literal would end the string at it.
  d.EnviaString(std::string("\x05\x00W\r", 4));
  d.EnviaByte(0x05);
  d.Desativar();
  EXPECT_EQ(enviados, (std::vector<Bytes>{std::string("\x05\x00W\r", 4), "\x05"}));
}

// EnviaString reaches the send callback even though Ativar was never called.
TEST_F(HookTest, SendsEvenWhenInactive) {
  std::vector<Bytes> enviados;
  d.SetHookEnviaString([&](const Bytes& b) { enviados.push_back(b); });
  d.EnviaString("P");
  EXPECT_EQ(enviados, std::vector<Bytes>{"P"});
}

// Settings not given to SetParamsString are filled with defaults (DATA=8, STOP=1, an empty
// HANDSHAKE, zeros) in a fixed order before they reach the activation callback.
TEST_F(HookTest, ActivationHandsPortAndFullSettings) {
  std::string porta, params, fechada;
  d.SetHookAtivar([&](const std::string& p, const std::string& s) {
    porta = p;
    params = s;
  });
  d.SetHookDesativar([&](const std::string& p) { fechada = p; });
  d.SetParamsString("BAUD=2400 PARITY=E");
  d.Ativar();
  EXPECT_EQ(porta, "DLL");
  EXPECT_EQ(params,
            "BAUD=2400 DATA=8 PARITY=E STOP=1 HANDSHAKE= MAXBANDWIDTH=0 SENDBYTESCOUNT=0 "
            "SENDBYTESINTERVAL=0");
  d.Desativar();
  EXPECT_EQ(fechada, "DLL");
}

// An exception from the activation callback leaves Ativar unchanged, and the device stays
// inactive.
TEST_F(HookTest, ActivationCallbackErrorLeavesItInactive) {
  d.SetHookAtivar(
      [](const std::string&, const std::string&) { throw std::runtime_error("sem terminal"); });
  EXPECT_THROW(d.Ativar(), std::runtime_error);
  EXPECT_FALSE(d.Ativo());
}

// The cases show the rules for reading. A read stops when the collected text reaches the count, or
// after any delivery when the count is 0. It also stops when the text ends with the terminator,
// which is then removed. A terminator anywhere else stays, for example "ab\r" + "\ncd" with count
// 4 gives "ab\r\ncd".
TEST_F(HookTest, ReadLoop) {
  struct Case {
    const char* nome;
    int num;
    Bytes terminador;
    std::vector<Bytes> entregas;
    Bytes esperado;
    int chamadas;
    int pedido;  // the count handed to every call
  };
  const Case casos[] = {
      {"count 0, CR: the first delivery ends it", 0, "\r", {"12", "34\r"}, "12", 1, 1},
      {"count 0, CR: one delivery with the CR", 0, "\r", {"1234\r"}, "1234", 1, 1},
      {"count 5, CR alone ends it", 5, "\r", {"12", "\r", "99"}, "12", 2, 5},
      {"count 5 in two deliveries", 5, "", {"12", "345", "6"}, "12345", 2, 5},
      {"count 2, a longer delivery is kept whole", 2, "", {"1234"}, "1234", 1, 2},
      {"terminator inside a delivery stays", 0, "\r", {"1\r2"}, "1\r2", 1, 1},
      {"terminator split across deliveries stays", 4, "\r\n", {"ab\r", "\ncd"}, "ab\r\ncd", 2, 4},
      {"empty deliveries are waited through", 3, "", {"", "", "abc"}, "abc", 3, 3},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each call takes one entry from the queue; once it is empty the callback leaves r empty.
    std::deque<Bytes> fila(c.entregas.begin(), c.entregas.end());
    int chamadas = 0;
    std::vector<int> pedidos;
    d.SetHookLeString([&](int n, int t, Bytes& r) {
      ++chamadas;
      pedidos.push_back(n);
      // Every call must get an empty r and the full 5000 ms passed to LeString.
      EXPECT_TRUE(r.empty());
      EXPECT_EQ(t, 5000);
      if (!fila.empty()) {
        r = fila.front();
        fila.pop_front();
      }
    });
    EXPECT_EQ(d.LeString(5000, c.num, c.terminador), c.esperado);
    EXPECT_EQ(chamadas, c.chamadas);
    // Every call asks for the same count: num itself, or 1 when num is 0. The count does not
    // shrink as data arrives.
    EXPECT_EQ(pedidos, std::vector<int>(static_cast<size_t>(c.chamadas), c.pedido));
  }
}

// A callback that never fills r is called again and again until the 60 ms deadline. LeString then
// returns empty and does not throw.
TEST_F(HookTest, SilentCallbackIsCalledUntilTheDeadline) {
  int chamadas = 0;
  d.SetHookLeString([&](int, int, Bytes&) { ++chamadas; });
  uint32_t inicio = GetTick();
  EXPECT_EQ(d.LeString(60, 1, ""), "");
  EXPECT_GE(TickDelta(inicio, GetTick()), 60u);
  EXPECT_GT(chamadas, 1);
}

// Limpar keeps reading until a call brings no data. Both the first and the last read use a 100 ms
// timeout.
TEST_F(HookTest, ClearDrainsUntilNothingComes) {
  std::deque<Bytes> fila = {"a", "b", "c"};
  std::vector<int> tempos;
  d.SetHookLeString([&](int, int t, Bytes& r) {
    tempos.push_back(t);
    if (!fila.empty()) {
      r = fila.front();
      fila.pop_front();
    }
  });
  d.Limpar();
  // Three deliveries, then a read that times out without data.
  EXPECT_TRUE(fila.empty());
  // ASSERT, so that front() and back() are never called on an empty vector.
  ASSERT_FALSE(tempos.empty());
  EXPECT_EQ(tempos.front(), 100);
  EXPECT_EQ(tempos.back(), 100);
}

// A device that never stops sending would keep Limpar draining forever. Limpar instead gives up
// after at least kLimiteLimparMs.
TEST_F(HookTest, ClearGivesUpOnADeviceThatNeverFallsSilent) {
  d.SetHookLeString([](int, int, Bytes& r) { r = "0,125kg\r\n"; });
  uint32_t inicio = GetTick();
  d.Limpar();
  EXPECT_GE(TickDelta(inicio, GetTick()), TRIRuDeviceClass::kLimiteLimparMs);
}

// Erro does not derive from std::exception, so this shows callback errors are passed on without
// being wrapped.
TEST_F(HookTest, CallbackErrorsPassUnchanged) {
  struct Erro {};
  d.SetHookEnviaString([](const Bytes&) { throw Erro{}; });
  d.SetHookLeString([](int, int, Bytes&) { throw Erro{}; });
  EXPECT_THROW(d.EnviaString("x"), Erro);
  EXPECT_THROW(d.LeString(10, 1, ""), Erro);
}

}  // namespace
}  // namespace zevo
