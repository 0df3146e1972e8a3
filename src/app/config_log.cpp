#include "app/config_log.h"

#include "net/tcp_server.h"
#include "terminal/zevo.h"
#include "util/ini_file.h"
#include "util/number_format.h"

namespace zevo {
namespace {

void Avisar(std::string& aviso, const std::string& texto) {
  if (!aviso.empty()) aviso += "; ";
  aviso += texto;
}

// The key's value when it is an integer in [min, max]; def otherwise.
int64_t Ler(TIniFile& ini, const char* chave, int64_t min, int64_t max, int64_t def,
            std::string& aviso) {
  if (!ini.ValueExists("Micro", chave)) return def;
  std::string texto = ini.ReadString("Micro", chave, "");
  int64_t v = 0;
  if (TryStrToInt(texto, v) && v >= min && v <= max) return v;
  Avisar(aviso, std::string(chave) + " inválido: '" + texto + "' (use " + std::to_string(min) +
                    " a " + std::to_string(max) + "); usando " + std::to_string(def));
  return def;
}

}  // namespace

RotacaoLog LerRotacaoLog(const std::string& arquivo_config, std::string& aviso) {
  RotacaoLog r;
  try {
    TIniFile ini(arquivo_config, false);
    r.TamanhoBytes = static_cast<uint64_t>(Ler(ini, "LogTamanhoMB", 1, 1024, 10, aviso)) << 20;
    r.Arquivos = static_cast<int>(Ler(ini, "LogArquivos", 0, 100, 5, aviso));
  } catch (const std::exception& e) {
    aviso = std::string("Erro ao ler configurações: ") + e.what();
  }
  return r;
}

std::string AplicarRotacaoLog(const std::string& arquivo_config, TRIRuZEvo& zevo) {
  std::string aviso;
  RotacaoLog r = LerRotacaoLog(arquivo_config, aviso);
  zevo.SetLogTamanhoMax(r.TamanhoBytes);
  zevo.SetLogArquivos(r.Arquivos);
  return aviso;
}

LimitesConexao LerLimitesConexao(const std::string& arquivo_config, std::string& aviso) {
  LimitesConexao l;
  try {
    TIniFile ini(arquivo_config, false);
    l.MaxConexoes = static_cast<int>(Ler(ini, "MaxConexoes", 1, 100000, 1000, aviso));
    l.KeepAliveOcioso = static_cast<int>(Ler(ini, "KeepAliveOcioso", 1, 7200, 20, aviso));
    l.KeepAliveIntervalo = static_cast<int>(Ler(ini, "KeepAliveIntervalo", 1, 600, 5, aviso));
    l.KeepAliveSondas = static_cast<int>(Ler(ini, "KeepAliveSondas", 1, 20, 3, aviso));
    std::string lista = ini.ReadString("Micro", "Permitidos", "");
    // Each item on its own, so one typing error leaves the others in force.
    TRIRuListaEnderecos teste;
    std::string item;
    size_t ruins = 0, itens = 0;
    for (size_t i = 0; i <= lista.size(); ++i) {
      char c = i < lista.size() ? lista[i] : ',';
      if (c != ',' && c != ';' && c != ' ' && c != '\t') {
        item += c;
        continue;
      }
      if (item.empty()) continue;
      ++itens;
      try {
        teste.Definir(item);
        l.Permitidos += (l.Permitidos.empty() ? "" : ",") + item;
      } catch (const std::exception& e) {
        ++ruins;
        Avisar(aviso, e.what());
      }
      item.clear();
    }
    if (itens > 0 && ruins == itens)
      Avisar(aviso, "Permitidos sem nenhum endereço válido: qualquer endereço pode conectar");
  } catch (const std::exception& e) {
    Avisar(aviso, std::string("Erro ao ler configurações: ") + e.what());
  }
  return l;
}

std::string AplicarLimitesConexao(const std::string& arquivo_config, TRIRuZEvo& zevo) {
  std::string aviso;
  LimitesConexao l = LerLimitesConexao(arquivo_config, aviso);
  zevo.SetMaxConexoes(l.MaxConexoes);
  zevo.SetPermitidos(l.Permitidos);
  zevo.SetKeepAliveOcioso(l.KeepAliveOcioso);
  zevo.SetKeepAliveIntervalo(l.KeepAliveIntervalo);
  zevo.SetKeepAliveSondas(l.KeepAliveSondas);
  return aviso;
}

}  // namespace zevo
