// The printer service on CUPS: queue list, default queue and raw jobs, each
// call on its own connection to the scheduler.
#include <cups/cups.h>

#include <cctype>
#include <memory>

#include "devices/printer_service.h"

namespace zevo {

namespace {

// Deleter so each connection closes when its handle leaves scope, including on the throws in
// ImprimirRaw.
struct FechaHttp {
  void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, FechaHttp>;

struct ApagaIpp {
  void operator()(ipp_t* i) const { ippDelete(i); }
};
using Ipp = std::unique_ptr<ipp_t, ApagaIpp>;

// ASCII case-insensitive equality through tolower on unsigned char; a length mismatch differs at
// once. E.g. "HP_Laser" equals "hp_laser".
bool IguaisSemCaixa(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

class TCupsPrinterService : public TPrinterService {
 public:
  explicit TCupsPrinterService(std::string servidor) : servidor_(std::move(servidor)) {}

  // Asks the scheduler for printer-name only and keeps each name-typed value in response order; a
  // failed connection or request gives an empty list.
  std::vector<std::string> Impressoras() override {
    std::vector<std::string> r;
    Http http = Conectar();
    if (!http) return r;
    ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    // cupsDoRequest frees req itself, so only the response needs an owner here.
    Ipp resp(cupsDoRequest(http.get(), req, "/"));
    if (!resp) return r;
    for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a; a = ippNextAttribute(resp.get())) {
      const char* nome = ippGetName(a);
      if (nome && std::string(nome) == "printer-name" && ippGetValueTag(a) == IPP_TAG_NAME) {
        const char* v = ippGetString(a, 0, nullptr);
        if (v) r.emplace_back(v);
      }
    }
    return r;
  }

  // First entry matching the scheduler's default without regard to case; e.g. list {"a", "B"} with
  // default "b" gives 1. Unreachable server, no default or no match gives -1.
  int ImpressoraPadrao(const std::vector<std::string>& lista) override {
    Http http = Conectar();
    if (!http) return -1;
    const char* padrao = cupsGetDefault2(http.get());
    if (!padrao) return -1;
    for (size_t i = 0; i < lista.size(); ++i)
      if (IguaisSemCaixa(lista[i], padrao)) return static_cast<int>(i);
    return -1;
  }

  void ImprimirRaw(const std::string& impressora, const std::string& documento,
                   const Bytes& dados) override {
    Http http = Conectar();
    if (!http) throw EPrinterNotFound("Impressora não encontrada [" + impressora + "]");
    // Only failures after the job exists cancel it, through Cancelar, before raising.
    int job = cupsCreateJob(http.get(), impressora.c_str(), documento.c_str(), 0, nullptr);
    if (job == 0) {
      if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
        throw EPrinterNotFound("Impressora não encontrada [" + impressora + "]");
      Erro(impressora);
    }
    if (cupsStartDocument(http.get(), impressora.c_str(), job, documento.c_str(), CUPS_FORMAT_RAW,
                          1) != HTTP_STATUS_CONTINUE) {
      Cancelar(impressora, job);
      Erro(impressora);
    }
    // Empty data skips the write, so the job finishes with an empty document.
    if (!dados.empty() &&
        cupsWriteRequestData(http.get(), dados.data(), dados.size()) != HTTP_STATUS_CONTINUE) {
      cupsFinishDocument(http.get(), impressora.c_str());
      Cancelar(impressora, job);
      Erro(impressora);
    }
    // Any status above IPP_STATUS_OK_EVENTS_COMPLETE counts as a failed job.
    if (cupsFinishDocument(http.get(), impressora.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
      Erro(impressora);
  }

 private:
  // A value starting with '/' stays a socket path. Exactly one colon splits host and port:
  // "print:631" gives host "print", port 631; more colons leave the name whole with ippPort(). The
  // connect is blocking, with a 30-second time-out.
  Http Conectar() const {
    std::string host = servidor_.empty() ? std::string(cupsServer()) : servidor_;
    int porta = ippPort();
    if (!host.empty() && host[0] != '/') {
      size_t p = host.rfind(':');
      if (p != std::string::npos && host.find(':') == p) {
        porta = std::atoi(host.c_str() + p + 1);
        host.resize(p);
      }
    }
    return Http(
        httpConnect2(host.c_str(), porta, nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
  }

  // Uses a fresh connection of its own, not the job's.
  void Cancelar(const std::string& impressora, int job) const {
    Http http = Conectar();
    if (http) cupsCancelJob2(http.get(), impressora.c_str(), job, 0);
  }

  [[noreturn]] static void Erro(const std::string& impressora) {
    throw Exception("Erro ao imprimir em [" + impressora + "]: " + cupsLastErrorString());
  }

  std::string servidor_;
};

}  // namespace

// Each call makes an independent service; an empty Servidor defers to cupsServer() at every
// connect.
std::shared_ptr<TPrinterService> NewCupsPrinterService(const std::string& Servidor) {
  return std::make_shared<TCupsPrinterService>(Servidor);
}

}  // namespace zevo
