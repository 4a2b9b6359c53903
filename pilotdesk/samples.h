#ifndef PILOTDESK_SAMPLES_H_
#define PILOTDESK_SAMPLES_H_

#include <QString>

#include <string>

namespace zemb::pilotdesk {

// The values the input boxes start with. The built-in ones are placeholders;
// there is no built-in password.
struct Samples {
  QString cnpj = QStringLiteral("11222333000181");
  QString usuario = QStringLiteral("operador@exemplo.com.br");
  QString senha;
  QString cartao = QStringLiteral("12345678901234567");
  QString autorizacao = QStringLiteral("12345");
};

// Reads section [Amostra] (keys CNPJ, Usuario, Senha, Cartao, Autorizacao) of
// the INI file at `path`; a missing file or key keeps the built-in value.
Samples LoadSamples(const std::string& path);

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_SAMPLES_H_
