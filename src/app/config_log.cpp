#include "app/config_log.h"

#include "terminal/zevo.h"
#include "util/ini_file.h"
#include "util/number_format.h"

namespace zevo {
namespace {

// The key's value when it is an integer in [min, max]; def otherwise.
int64_t Ler(TIniFile& ini, const char* chave, int64_t min, int64_t max, int64_t def,
            std::string& aviso) {
  if (!ini.ValueExists("Micro", chave)) return def;
  std::string texto = ini.ReadString("Micro", chave, "");
  int64_t v = 0;
  if (TryStrToInt(texto, v) && v >= min && v <= max) return v;
  if (!aviso.empty()) aviso += "; ";
  aviso += std::string(chave) + " inválido: '" + texto + "' (use " + std::to_string(min) + " a " +
           std::to_string(max) + "); usando " + std::to_string(def);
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

}  // namespace zevo
