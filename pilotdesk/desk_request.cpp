/*
 * Builds the request file's text for the peer from the operator's fields, as one INI section of
 * key lines each ended by CR LF.
 */
#include "pilotdesk/desk_request.h"

namespace zemb::pilotdesk {

std::string RequestText(RequestKind kind, const RequestFields& fields) {
  const struct {
    const char* key;
    const std::string& value;
  } lines[] = {
      {"CNPJ=", fields.cnpj},     {"LOGIN=", fields.usuario},
      {"SENHA=", fields.senha},   {"CARTAO=", fields.cartao},
      {"AUTORIZACAOID=", fields.autorizacao}, {"DATA=", fields.data},
  };
  // Values are appended raw, with no escaping, and a fixed AMBIENTE=0 follows them.
  std::string text = kind == RequestKind::kRetrieval ? "[RECUPERACAO]\r\n" : "[CONFIRMACAO]\r\n";
  for (const auto& line : lines) text.append(line.key).append(line.value).append("\r\n");
  text += "AMBIENTE=0\r\n";
  return text;
}

}  // namespace zemb::pilotdesk
