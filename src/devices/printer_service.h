#pragma once
// TPrinterService: the system's printer list and raw print jobs.
//
// The raw printer device and the port-name deduction use it. The real one
// talks to CUPS (NewCupsPrinterService); tests substitute their own.
//
// Threads: every call blocks the calling thread on the print server; call it
// from a device's owner thread, never from the terminal server's main thread.
// An implementation must be safe to call from several threads at once.
//
// Errors: Impressoras and ImpressoraPadrao never raise (a server that cannot
// be reached has no printers). ImprimirRaw raises zevo::Exception.
#include <memory>
#include <string>
#include <vector>

#include "runtime/exception.h"
#include "util/bytes.h"

namespace zevo {

class TPrinterService {
 public:
  virtual ~TPrinterService() = default;
  // Installed printer (queue) names, in the server's order.
  virtual std::vector<std::string> Impressoras() = 0;
  // Index into Impressoras() of the default printer, -1 when there is none.
  // Impressoras must be the list this index refers to.
  virtual int ImpressoraPadrao(const std::vector<std::string>& Impressoras) = 0;
  // Sends AData unchanged as one raw job named NomeDocumento. Raises
  // EPrinterNotFound when the printer cannot be opened, zevo::Exception with
  // the server's message when the job fails later.
  virtual void ImprimirRaw(const std::string& Impressora, const std::string& NomeDocumento,
                           const Bytes& AData) = 0;
};

// The printer could not be opened (unknown queue or unreachable server).
class EPrinterNotFound : public Exception {
 public:
  using Exception::Exception;
};

// CUPS. Servidor empty uses the client's default server (CUPS_SERVER, the
// client.conf, the local scheduler); otherwise "host", "host:port" or the
// path of a domain socket.
std::shared_ptr<TPrinterService> NewCupsPrinterService(const std::string& Servidor = "");

}  // namespace zevo
