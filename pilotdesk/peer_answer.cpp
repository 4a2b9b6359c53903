/*
 * Builds the text of a canned answer to one request. The request is parsed as INI and classed as a
 * retrieval, a confirmation or invalid, according to which section holds a CNPJ key. A Writer then
 * collects the reply's sections and keys with CR LF line ends. Fixed sample figures and the two
 * rows of kProducts fill the reply. Only CNPJ, DATA, AUTORIZACAOID and, for a confirmation, LOGIN
 * are echoed from the request. Take moves the text out of the Writer, so it is called once per
 * answer.
 */
#include "pilotdesk/peer_answer.h"

#include "zemb/platform/profile.h"

namespace zemb::pilotdesk {
namespace {

// Cannot be an INI value, so it tells a missing key from an empty one.
constexpr char kMissing[] = "\n";

class Writer {
 public:
  void Section(std::string_view name) { text_.append("[").append(name).append("]\r\n"); }
  void Key(std::string_view key, std::string_view value) {
    text_.append(key).append("=").append(value).append("\r\n");
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

struct Product {
  const char* ean;
  const char* description;
  const char* pmc;
  const char* price;
  const char* quantity;
};

// Prices and quantities are kept as text, so they go out exactly as written here.
constexpr Product kProducts[] = {
    {"7890000000017", "ANALGESICO 500MG 20 CP", "12.90", "10.50", "2"},
    {"7890000000024", "ANTIALERGICO 10MG 12 CP", "39.90", "36.30", "1"},
};

// Sections are numbered PRODUTO0 upward in table order. With full set, PMC and PRECOUNITARIO are
// added, as the retrieval answer does; the confirmation leaves them out. QUANTIDADE is written in
// both cases.
void WriteProducts(Writer& out, bool full) {
  int i = 0;
  for (const Product& p : kProducts) {
    out.Section("PRODUTO" + std::to_string(i++));
    out.Key("EAN", p.ean);
    out.Key("DESCRICAO", p.description);
    if (full) {
      out.Key("PMC", p.pmc);
      out.Key("PRECOUNITARIO", p.price);
    }
    out.Key("QUANTIDADE", p.quantity);
  }
}

}  // namespace

PeerAnswer AnswerRequest(std::string_view request, std::string_view message,
                         std::string_view clock) {
  const platform::IniFile ini = platform::IniFile::Parse(request);
  auto field = [&](const char* section, const char* key) {
    return ini.GetString(section, key, "");
  };
  // GetString returns the sentinel only when the key is absent, so a CNPJ key with an empty value
  // still counts. A retrieval wins when both sections are present.
  const bool retrieval = ini.GetString("RECUPERACAO", "CNPJ", kMissing) != kMissing;
  const bool confirmation =
      !retrieval && ini.GetString("CONFIRMACAO", "CNPJ", kMissing) != kMissing;

  PeerAnswer answer;
  Writer out;
  if (!retrieval && !confirmation) {
    answer.kind = "INVALIDO";
    out.Section("AUTORIZACAO");
    out.Key("MENSAGEMOPERADOR", "Pedido sem secao RECUPERACAO ou CONFIRMACAO");
    answer.text = out.Take();
    return answer;
  }
  const char* request_section = retrieval ? "RECUPERACAO" : "CONFIRMACAO";
  const char* answer_section = retrieval ? "AUTORIZACAO" : "CONFIRMACAO";
  answer.kind = request_section;
  const std::string cnpj = field(request_section, "CNPJ");
  const std::string date = field(request_section, "DATA");
  const std::string id = field(request_section, "AUTORIZACAOID");

  out.Section(answer_section);
  // A non-empty message replaces the whole body. Otherwise an empty CNPJ value gets the default
  // text. Either way the section holds only MENSAGEMOPERADOR.
  if (!message.empty() || cnpj.empty()) {
    out.Key("MENSAGEMOPERADOR", message.empty() ? std::string_view("CNPJ nao informado") : message);
  } else if (retrieval) {
    out.Key("CNPJ", cnpj);
    // The request's date and the clock are joined with one space; RECEITA0 below gets the bare
    // date.
    out.Key("DATA", date + " " + std::string(clock));
    out.Key("AUTORIZACAOID", id);
    // 57.30 equals the two payments, 7.30 + 50.00, and also the products, 10.50 × 2 + 36.30 × 1.
    out.Key("VALORTOTAL", "57.30");
    out.Key("PAGAMENTOAVISTA", "7.30");
    out.Key("PAGAMENTOCARTAOOUTRO", "50.00");
    out.Key("TOTALPRODUTOS", "2");
    out.Key("TOTALRECEITAS", "1");
    WriteProducts(out, true);
    out.Section("RECEITA0");
    out.Key("DATA", date);
    out.Key("QUANTIDADE", "1");
    out.Key("CONSELHO", "CRM");
    out.Key("REGISTRO", "123456");
    out.Key("UFCONSELHO", "SP");
  } else {
    out.Key("CNPJ", cnpj);
    out.Key("LOGIN", field(request_section, "LOGIN"));
    // The request's password is never read; a fixed mask goes out in its place.
    out.Key("SENHA", "********");
    out.Key("AUTORIZACAOID", id);
    out.Key("CARDBALANCE", "0.00");
    out.Key("CARDPAIDVALUE", "50.00");
    out.Key("PAGAMENTOAVISTA", "7.30");
    out.Key("DATAVENDA", date);
    out.Key("VALORTOTAL", "57.30");
    out.Key("STAUTUS", "CONFIRMADA");
    out.Key("STATUSCODE", "0");
    out.Key("STATUSMENSAGEM", "Autorizacao confirmada");
    out.Key("TOTALPRODUTOS", "2");
    // The id is prefixed with three zeros, so 12345 gives 00012345.
    out.Key("RECIBO", "000" + id);
    WriteProducts(out, false);
  }
  answer.text = out.Take();
  return answer;
}

}  // namespace zemb::pilotdesk
