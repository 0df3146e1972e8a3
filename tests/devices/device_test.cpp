// The port component on its own: port names and the type they select, type
// consistency, time-outs, the serial settings and their line, printing
// positions, Assign and the device log.
#include "devices/device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/device_test_util.h"
#include "runtime/exception.h"

namespace zevo {
namespace {

using test_support::FakePrinters;
using test_support::LogLines;
using test_support::ScratchDir;

// The printer service knows three names, so ports such as "Cozinha" resolve to raw printers. The
// fixture's device shares this service.
class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() {
    printers = std::make_shared<FakePrinters>(
        std::vector<std::string>{"Cozinha", "Etiquetas", "\\\\srv\\Balcao"}, -1);
    d.SetPrinterService(printers);
  }
  // Every string sent through a hook port.
  std::vector<Bytes> CaptureSends() {
    // Switches to the hook port and adds each sent buffer to sent. The returned copy is taken
    // before any send, so tests read sent itself.
    d.SetPorta("DLL");
    d.SetHookEnviaString([this](const Bytes& b) { sent.push_back(b); });
    return sent;
  }

  std::shared_ptr<FakePrinters> printers;
  TRIRuDevice d;
  std::vector<Bytes> sent;
};

// Same pattern as in the Bluetooth tests: an error's text, or "(no error)".
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Each row gives a port as typed, the name stored and the type deduced. A bare COMn or LPTn is
// trimmed and upper-cased. Printer names match without regard to case. An unknown plain name gives
// dtNenhum.
TEST_F(DeviceTest, PortNamesSelectTheirType) {
  struct Case {
    const char* porta;
    const char* guardada;
    TRIRuDeviceType tipo;
  };
  const Case casos[] = {
      {"dll", "dll", TRIRuDeviceType::dtHook},
      {"COM1", "COM1", TRIRuDeviceType::dtSerial},
      {"com1", "COM1", TRIRuDeviceType::dtSerial},
      {"  com1  ", "COM1", TRIRuDeviceType::dtSerial},
      {"\\\\.\\COM12", "\\\\.\\COM12", TRIRuDeviceType::dtSerial},
      {"TCP:192.168.0.50:9100", "TCP:192.168.0.50:9100", TRIRuDeviceType::dtTCP},
      {"tcp:printer", "tcp:printer", TRIRuDeviceType::dtTCP},
      {"RESUMO.TXT", "RESUMO.TXT", TRIRuDeviceType::dtFile},
      {"resumo.txt", "resumo.txt", TRIRuDeviceType::dtFile},
      {"FILE:C:\\out.prn", "FILE:C:\\out.prn", TRIRuDeviceType::dtFile},
      {"C:\\temp\\out.prn", "C:\\temp\\out.prn", TRIRuDeviceType::dtFile},
      {"LPT2", "LPT2", TRIRuDeviceType::dtParallel},
      {"lpt1", "LPT1", TRIRuDeviceType::dtParallel},
      // Only a bare COMn/LPTn is upper-cased: a file's name keeps its case.
      {"comandas.txt", "comandas.txt", TRIRuDeviceType::dtFile},
      {"lpt1.prn", "lpt1.prn", TRIRuDeviceType::dtParallel},
      {"*", "*", TRIRuDeviceType::dtRawPrinter},
      {"RAW:*", "RAW:*", TRIRuDeviceType::dtRawPrinter},
      {"raw:Cozinha", "raw:Cozinha", TRIRuDeviceType::dtRawPrinter},
      {"Cozinha", "Cozinha", TRIRuDeviceType::dtRawPrinter},
      {"etiquetas", "etiquetas", TRIRuDeviceType::dtRawPrinter},
      {"Garcom", "Garcom", TRIRuDeviceType::dtNenhum},
      {"USB", "USB", TRIRuDeviceType::dtUSB},
      {"usb:xyz", "usb:xyz", TRIRuDeviceType::dtUSB},
      {"\\\\?\\usb#vid_04b8&pid_0e03#5&1a2b", "\\\\?\\usb#vid_04b8&pid_0e03#5&1a2b",
       TRIRuDeviceType::dtUSB},
      {"BTH:MPT-II", "BTH:MPT-II", TRIRuDeviceType::dtBlueTooth},
      // Linux paths.
      {"/dev/ttyUSB0", "/dev/ttyUSB0", TRIRuDeviceType::dtSerial},
      {"/dev/ttyS3", "/dev/ttyS3", TRIRuDeviceType::dtSerial},
      {"/dev/pts/7", "/dev/pts/7", TRIRuDeviceType::dtSerial},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", TRIRuDeviceType::dtSerial},
      {"/dev/lp0", "/dev/lp0", TRIRuDeviceType::dtParallel},
      // Paths that do not exist here are judged by their spelling.
      {"/dev/usb/lp0", "/dev/usb/lp0", TRIRuDeviceType::dtUSB},
      {"/dev/rfcomm0", "/dev/rfcomm0", TRIRuDeviceType::dtSerial},
      // A name under /dev that does not exist is an unplugged device, not a file.
      {"/dev/Balanca", "/dev/Balanca", TRIRuDeviceType::dtSerial},
      {"/var/spool/zevo/out.prn", "/var/spool/zevo/out.prn", TRIRuDeviceType::dtFile},
      {"/tmp/resumo.txt", "/tmp/resumo.txt", TRIRuDeviceType::dtFile},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(c.porta);
    // A new device for each case, given the printer service so printer names can resolve.
    TRIRuDevice dev;
    dev.SetPrinterService(printers);
    dev.SetPorta(c.porta);
    EXPECT_EQ(dev.Porta(), c.guardada);
    // Types are compared by name so a failure prints something readable.
    EXPECT_EQ(DeviceTypeName(dev.DeviceType()), DeviceTypeName(c.tipo));
  }
}

// Both an empty port and an unknown name end as "Porta não definida", and the device stays
// inactive.
TEST_F(DeviceTest, ActivationNeedsAPortOfAKnownKind) {
  for (const char* porta : {"", "Garcom"}) {
    SCOPED_TRACE(porta);
    d.SetPorta(porta);
    EXPECT_EQ(ErrorOf([&] { d.Ativar(); }), "Porta não definida");
    EXPECT_FALSE(d.Ativo());
  }
}

// Only checks that some error is raised and the device stays inactive. The text is not checked.
TEST_F(DeviceTest, UsbAndBluetoothWithoutSupportFailActivationCleanly) {
  for (const char* porta : {"USB", "BTH:MPT-II"}) {
    SCOPED_TRACE(porta);
    d.SetPorta(porta);
    EXPECT_NE(ErrorOf([&] { d.Ativar(); }), "(no error)");
    EXPECT_FALSE(d.Ativo());
  }
}

// Setting the stored name again while active is accepted. Any other name throws and leaves both
// the name and the type as they were.
TEST_F(DeviceTest, PortCannotChangeWhileActive) {
  d.SetPorta("DLL");
  d.Ativar();
  ASSERT_TRUE(d.Ativo());
  d.SetPorta("DLL");  // the stored name again: nothing happens
  EXPECT_EQ(ErrorOf([&] { d.SetPorta("DLL2"); }),
            "Não é possível mudar a Porta com o Dispositivo Ativo");
  EXPECT_EQ(ErrorOf([&] { d.SetPorta("COM1"); }),
            "Não é possível mudar a Porta com o Dispositivo Ativo");
  EXPECT_EQ(d.Porta(), "DLL");
  EXPECT_EQ(d.DeviceType(), TRIRuDeviceType::dtHook);
  d.Desativar();
  EXPECT_FALSE(d.Ativo());
  d.SetPorta("COM1");
  EXPECT_EQ(d.DeviceType(), TRIRuDeviceType::dtSerial);
}

// From the table: a COM port can be turned into a file or a parallel port but not TCP or hook. A
// TCP port can become parallel or none but not serial. An empty port refuses every type. A refused
// type keeps the one deduced before.
TEST_F(DeviceTest, TypeMustAgreeWithThePortName) {
  struct Case {
    const char* porta;
    TRIRuDeviceType tipo;
    bool aceito;
  };
  const Case casos[] = {
      {"RESUMO.TXT", TRIRuDeviceType::dtSerial, true},
      {"COM1", TRIRuDeviceType::dtFile, true},
      {"COM1", TRIRuDeviceType::dtTCP, false},
      {"COM1", TRIRuDeviceType::dtHook, false},
      {"COM1", TRIRuDeviceType::dtParallel, true},
      {"TCP:1.2.3.4", TRIRuDeviceType::dtParallel, true},
      {"TCP:1.2.3.4", TRIRuDeviceType::dtNenhum, true},
      {"TCP:1.2.3.4", TRIRuDeviceType::dtSerial, false},
      {"DLL", TRIRuDeviceType::dtRawPrinter, false},
      {"Cozinha", TRIRuDeviceType::dtRawPrinter, true},
      {"", TRIRuDeviceType::dtSerial, false},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(std::string(c.porta) + " -> " + DeviceTypeName(c.tipo));
    TRIRuDevice dev;
    dev.SetPrinterService(printers);
    dev.SetPorta(c.porta);
    TRIRuDeviceType antes = dev.DeviceType();
    std::string erro = ErrorOf([&] { dev.SetDeviceType(c.tipo); });
    if (c.aceito) {
      EXPECT_EQ(erro, "(no error)");
      EXPECT_EQ(dev.DeviceType(), c.tipo);
    } else {
      EXPECT_EQ(erro, "Tipo de dispositivo informado não condiz com o valor da Porta");
      EXPECT_EQ(dev.DeviceType(), antes);
    }
  }
}

// Seconds below 1 store 1000 ms. Reading seconds back truncates the milliseconds but never goes
// below 1: 2500 gives 2 and 500 gives 1.
TEST_F(DeviceTest, TimeOutInSecondsRounds) {
  struct Case {
    int segundos;
    int ms;
    int lido;
  };
  const Case casos[] = {{0, 1000, 1}, {1, 1000, 1}, {2, 2000, 2}, {-5, 1000, 1}, {7, 7000, 7}};
  for (const Case& c : casos) {
    SCOPED_TRACE(c.segundos);
    d.SetTimeOut(c.segundos);
    EXPECT_EQ(d.TimeOutMilissegundos(), c.ms);
    EXPECT_EQ(d.TimeOut(), c.lido);
  }
  d.SetTimeOutMilissegundos(2500);
  EXPECT_EQ(d.TimeOut(), 2);
  d.SetTimeOutMilissegundos(500);
  EXPECT_EQ(d.TimeOut(), 1);
}

// A read time-out of zero or less is replaced by the stored one, and LeByte does the same. The
// hook receives the time-out actually used.
TEST_F(DeviceTest, ReadsWithoutATimeOutUseTheStoredOne) {
  d.SetPorta("DLL");
  d.SetTimeOutMilissegundos(1234);
  std::vector<int> pedidos;
  d.SetHookLeString([&](int, int t, Bytes& r) {
    pedidos.push_back(t);
    r = "x";
  });
  d.LeString(0, 1, "");
  d.LeString(-3, 1, "");
  d.LeByte(0);
  d.LeString(50, 1, "");
  EXPECT_EQ(pedidos, (std::vector<int>{1234, 1234, 1234, 50}));
}

// An out-of-range value throws and keeps the previous one, so the defaults of 9600 and 8 survive.
// The limits 4000000 and 5 are accepted.
TEST_F(DeviceTest, SerialSettingsRejectOutOfRangeValues) {
  const std::string baud =
      "Valor deve estar na faixa de 50 a 4000000.\nNormalmente os equipamentos Seriais utilizam: "
      "9600";
  const std::string data =
      "Valor deve estar na faixa de 5 a 8.\nNormalmente os equipamentos Seriais utilizam: 7 ou 8";
  EXPECT_EQ(ErrorOf([&] { d.SetBaud(49); }), baud);
  EXPECT_EQ(ErrorOf([&] { d.SetBaud(4000001); }), baud);
  EXPECT_EQ(d.Baud(), 9600);
  EXPECT_EQ(ErrorOf([&] { d.SetBaud(4000000); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { d.SetData(4); }), data);
  EXPECT_EQ(ErrorOf([&] { d.SetData(9); }), data);
  EXPECT_EQ(d.Data(), 8);
  EXPECT_EQ(ErrorOf([&] { d.SetData(5); }), "(no error)");
}

// HardFlow and SoftFlow are views of the single handshake value. Setting one replaces the other.
// Clearing one resets the handshake only when it is the current one.
TEST_F(DeviceTest, FlowFlagsFollowTheHandshake) {
  d.SetHardFlow(true);
  EXPECT_EQ(d.HandShake(), TRIRuHandShake::hsRTS_CTS);
  EXPECT_TRUE(d.HardFlow());
  EXPECT_FALSE(d.SoftFlow());
  EXPECT_EQ(d.ParamsString(), "HANDSHAKE=RTS/CTS HARDFLOW");
  d.SetSoftFlow(true);
  EXPECT_EQ(d.HandShake(), TRIRuHandShake::hsXON_XOFF);
  EXPECT_FALSE(d.HardFlow());
  EXPECT_TRUE(d.SoftFlow());
  d.SetHardFlow(false);  // not the current handshake: nothing changes
  EXPECT_EQ(d.HandShake(), TRIRuHandShake::hsXON_XOFF);
  d.SetSoftFlow(false);
  EXPECT_EQ(d.HandShake(), TRIRuHandShake::hsNenhum);
  d.SetHandShake(TRIRuHandShake::hsDTR_DSR);
  EXPECT_FALSE(d.HardFlow());
  EXPECT_FALSE(d.SoftFlow());
  EXPECT_EQ(d.ParamsString(), "HANDSHAKE=DTR/DSR");
}

// Keys and values ignore case and allow spaces around "=". Values that cannot be read or are out
// of range are dropped without error. The short form leaves out every default, so "STOP=3" and
// "PARITY=X" give "".
TEST_F(DeviceTest, SettingsLineBothWays) {
  struct Case {
    const char* linha;
    const char* curta;
  };
  const Case casos[] = {
      {"baud=19200 parity=e stop=2 handshake=rts/cts",
       "BAUD=19200 PARITY=E STOP=2 HANDSHAKE=RTS/CTS HARDFLOW"},
      {"", ""},
      {"DATA=7 PARITY=O STOP=1,5", "DATA=7 PARITY=O STOP=1,5"},
      {"PARITY=M", "PARITY=M"},
      {"parity=space", "PARITY=S"},
      {"PARITY=X", ""},
      {"SOFTFLOW", "HANDSHAKE=XON/XOFF SOFTFLOW"},
      {"HARDFLOW", "HANDSHAKE=RTS/CTS HARDFLOW"},
      {"HANDSHAKE=DTR/DSR", "HANDSHAKE=DTR/DSR"},
      {"HANDSHAKE=NADA", ""},
      {"BAUD = 4800", "BAUD=4800"},
      {"BAUD=abc DATA=", ""},
      {"STOP=3", ""},
      {"SENDBYTESCOUNT=4 SENDBYTESINTERVAL=50", "SENDBYTESCOUNT=4 SENDBYTESINTERVAL=50"},
      // Below zero is no value (the short form could not carry it back).
      {"SENDBYTESCOUNT=-4 SENDBYTESINTERVAL-2 MAXBANDWIDTH=-1", ""},
      {"BAUD=9600 DATA=8 PARITY=N STOP=1 HANDSHAKE= MAXBANDWIDTH=0 SENDBYTESCOUNT=0 "
       "SENDBYTESINTERVAL=0",
       ""},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(c.linha);
    TRIRuDevice dev;
    dev.SetParamsString(c.linha);
    EXPECT_EQ(dev.ParamsString(), c.curta);
    // The short form read back gives the same settings.
    TRIRuDevice copia;
    // A device read from the short form must match in its full form, so nothing is lost in the
    // round trip.
    copia.SetParamsString(dev.ParamsString());
    EXPECT_EQ(copia.DeviceToString(false), dev.DeviceToString(false));
  }
}

// The full form lists every key with its value, and no handshake is written as an empty
// "HANDSHAKE=".
TEST_F(DeviceTest, SettingsLineValuesAndFullForm) {
  d.SetParamsString("baud=19200 parity=e stop=2 handshake=rts/cts");
  EXPECT_EQ(d.Baud(), 19200);
  EXPECT_EQ(d.Parity(), TRIRuSerialParity::pEven);
  EXPECT_EQ(d.Stop(), TRIRuSerialStop::s2);
  EXPECT_EQ(d.HandShake(), TRIRuHandShake::hsRTS_CTS);
  EXPECT_TRUE(d.HardFlow());

  TRIRuDevice padrao;
  EXPECT_EQ(padrao.DeviceToString(false),
            "BAUD=9600 DATA=8 PARITY=N STOP=1 HANDSHAKE= MAXBANDWIDTH=0 SENDBYTESCOUNT=0 "
            "SENDBYTESINTERVAL=0");

  // The bandwidth belongs to the selected device: the serial one keeps it.
  d.SetPorta("COM1");
  // With COM1 selected, MAXBANDWIDTH is kept. The device with no port below reads it back as 0.
  d.SetParamsString("MAXBANDWIDTH=1000");
  EXPECT_EQ(d.MaxBandwidth(), 1000);
  EXPECT_EQ(d.ParamsString(), "MAXBANDWIDTH=1000");
  padrao.SetParamsString("MAXBANDWIDTH=1000");
  EXPECT_EQ(padrao.MaxBandwidth(), 0);
}

// SetParamsString resets to defaults before applying the line. An empty line clears everything.
// When a value throws, the defaults remain: DATA=7, which comes after the bad BAUD, is not
// applied, and the earlier 7 is gone too.
TEST_F(DeviceTest, SettingsLineResetsBeforeApplying) {
  d.SetData(7);
  d.SetBaud(19200);
  d.SetSoftFlow(true);
  d.SetParamsString("");
  EXPECT_EQ(d.DeviceToString(false), TRIRuDevice().DeviceToString(false));

  d.SetData(7);
  EXPECT_EQ(ErrorOf([&] { d.SetParamsString("BAUD=10 DATA=7"); }),
            "Valor deve estar na faixa de 50 a 4000000.\nNormalmente os equipamentos Seriais "
            "utilizam: 9600");
  EXPECT_EQ(d.Data(), 8);
  EXPECT_EQ(d.Baud(), 9600);
}

TEST_F(DeviceTest, PrintPositions) {
  struct Step {
    int linha, coluna;
    const char* texto;
    std::vector<Bytes> enviados;
    int x, y;
  };
  const Step passos[] = {
      {2, 5, "AB", {"\n\n     AB"}, 2, 7},
      {1, 0, "C", {"\x0C", "\n\rC"}, 1, 1},
      {1, 3, "D", {"  D"}, 1, 4},
      {-1, 0, "E", {}, 1, 4},
      {3, 0, "", {}, 1, 4},
      {1, 4, "F", {"F"}, 1, 5},
  };
  CaptureSends();
  for (const Step& p : passos) {
    SCOPED_TRACE(std::to_string(p.linha) + "," + std::to_string(p.coluna) + " " + p.texto);
    sent.clear();
    d.ImprimePos(p.linha, p.coluna, p.texto);
    EXPECT_EQ(sent, p.enviados);
    EXPECT_EQ(d.PosImp().X, p.x);
    EXPECT_EQ(d.PosImp().Y, p.y);
  }
  sent.clear();
  // Eject sends a form feed and sets X to 0 but leaves Y at 5. Only SetDefaultValues clears Y.
  d.Eject();
  EXPECT_EQ(sent, std::vector<Bytes>{"\x0C"});
  EXPECT_EQ(d.PosImp().X, 0);
  EXPECT_EQ(d.PosImp().Y, 5);
  d.SetDefaultValues();
  EXPECT_EQ(d.PosImp().Y, 0);
}

// Assign copies the serial settings, ProcessMessages and the hooks. The port, the time-out and the
// document name stay the receiver's own: 3000 ms and the class name are its defaults.
TEST_F(DeviceTest, AssignCopiesSettingsAndCallbacksOnly) {
  TRIRuDevice origem;
  origem.SetPorta("COM3");
  origem.SetTimeOutMilissegundos(700);
  origem.SetParamsString(
      "BAUD=4800 DATA=7 PARITY=O STOP=2 HANDSHAKE=XON/XOFF MAXBANDWIDTH=300 "
      "SENDBYTESCOUNT=8 SENDBYTESINTERVAL=20");
  origem.SetProcessMessages(false);
  origem.SetNomeDocumento("Cupom");
  int chamado = 0;
  origem.SetHookEnviaString([&](const Bytes&) { ++chamado; });

  d.SetPorta("COM1");
  d.Assign(origem);
  EXPECT_EQ(d.ParamsString(), origem.ParamsString());
  EXPECT_FALSE(d.ProcessMessages());
  EXPECT_EQ(d.Porta(), "COM1");
  EXPECT_EQ(d.TimeOutMilissegundos(), 3000);
  EXPECT_EQ(d.NomeDocumento(), "TRIRuDevice");
  ASSERT_TRUE(d.HookEnviaString());
  d.HookEnviaString()("x");
  EXPECT_EQ(chamado, 1);
}

TEST_F(DeviceTest, DocumentNameDefaultsToTheClassName) {
  EXPECT_EQ(d.NomeDocumento(), "TRIRuDevice");
  // The name is trimmed. A blank name falls back to the class name.
  d.SetNomeDocumento("  Cupom 12  ");
  EXPECT_EQ(d.NomeDocumento(), "Cupom 12");
  d.SetNomeDocumento("   ");
  EXPECT_EQ(d.NomeDocumento(), "TRIRuDevice");
}

TEST_F(DeviceTest, DeviceObjectNeedsAnOwner) {
  EXPECT_EQ(ErrorOf([] { TRIRuDeviceClass c(nullptr); }),
            "Dono de TRIRuDeviceClass deve ser TRIRuDevice");
}

// With no port set, reads return empty or zero, nothing is waiting, EmLinha is true and Limpar
// does not throw.
TEST_F(DeviceTest, NullDeviceReadsNothingAndIsAlwaysOnLine) {
  EXPECT_EQ(d.LeString(10, 3, ""), "");
  EXPECT_EQ(d.LeByte(10), 0);
  EXPECT_EQ(d.BytesParaLer(), 0);
  EXPECT_TRUE(d.EmLinha(0));
  d.Limpar();
}

// Setting the same port twice logs it once. Control and high bytes are logged as [CR] and [224].
// An empty read result is logged as a line of two spaces. Clearing ArqLOG stops logging, so the
// final SetPorta("COM2") does not appear.
TEST_F(DeviceTest, LogLines) {
  ScratchDir dir;
  const std::string log = dir / "device.log";
  d.SetArqLOG(log);
  d.SetPorta("dll");
  d.SetPorta("dll");
  d.SetTimeOut(2);
  d.Ativar();
  d.EnviaString(std::string("A\rB\xE0", 4));
  d.EnviaByte(7);
  d.LeString(50, 0, "\r\n");
  d.EmLinha(0);
  d.SetBaud(4800);
  d.Desativar();
  d.SetPorta("Garcom");
  EXPECT_THROW(d.Ativar(), Exception);
  d.SetArqLOG("");
  d.SetPorta("COM2");

  const std::vector<std::string> esperado = {
      "SetPorta(dll)",
      "DeduzirTipoPorta(dll)",
      "  dtHook",
      "SetDeviceType(dtHook)",
      "SetTimeOut(2)",
      "Ativar - Porta Hook: dll",
      "   TRIRuDeviceHook.Conectar(dll, 2000)",
      "EnviaString(A[CR]B[224])",
      "EnviaByte(7)",
      "LeString(50, 0, [CR][LF])",
      "  ",
      "EmLinha(0)",
      "  True",
      "SetBaud(4800)",
      "Desativar",
      "   TRIRuDeviceHook.Desconectar(True)",
      "SetPorta(Garcom)",
      "DeduzirTipoPorta(Garcom)",
      "  dtNenhum",
      "SetDeviceType(dtNenhum)",
      "Ativar - Porta Nenhum: Garcom",
      // The message is written in Windows-1252.
      "Exception: Porta n\xE3o definida",
  };
  EXPECT_EQ(LogLines(log), esperado);
}

}  // namespace
}  // namespace zevo
