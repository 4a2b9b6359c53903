#ifndef PILOTDESK_SAMPLES_H_
#define PILOTDESK_SAMPLES_H_

#include <string>

namespace zemb::pilotdesk {

// The values the input boxes start with, 8-bit text in the system's code
// page. The built-in ones are placeholders; there is no built-in password.
struct Samples {
  std::string cnpj = "11222333000181";
  std::string usuario = "operador@exemplo.com.br";
  std::string senha;
  std::string cartao = "12345678901234567";
  std::string autorizacao = "12345";
};

// Reads section [Amostra] (keys CNPJ, Usuario, Senha, Cartao, Autorizacao) of
// the INI file at `path`; a missing file or key keeps the built-in value.
Samples LoadSamples(const std::string& path);

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_SAMPLES_H_
