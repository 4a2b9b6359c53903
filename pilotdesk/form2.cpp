#include "pilotdesk/form2.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

#include "pilotdesk/exchange_file.h"
#include "zemb/platform/profile.h"

namespace zemb::pilotdesk {
namespace {

constexpr char kTempPath[] = "./temp.txt";
constexpr char kRequestName[] = "INTPOS.001";
constexpr char kAnswerName[] = "INTPOS.002";

// A count above this is refused: the display would otherwise grow without
// bound on a corrupt or hostile answer.
constexpr int kMaxItems = 10000;

QString Value(const platform::IniFile& ini, const QString& section, const char* key) {
  std::string text = ini.GetString(section.toStdString(), key, "");
  return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

QLineEdit* LabelledEdit(QWidget* parent, QGridLayout* grid, int row, int column, const char* name,
                        const QString& caption, const QString& text) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QString::fromLatin1(name));
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
  label->setBuddy(edit);
  grid->addWidget(label, row, column);
  grid->addWidget(edit, row + 1, column);
  return edit;
}

QPlainTextEdit* Memo(QWidget* tab, const char* name) {
  auto* memo = new QPlainTextEdit(tab);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(memo);
  return memo;
}

void ModalBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

TForm2::TForm2(QString exchange_dir, const Samples& samples, QWidget* parent)
    : QWidget(parent), exchange_dir_(std::move(exchange_dir)) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Form2"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(682, 386);

  message_box_ = [this](const QString& text) { ModalBox(this, QMessageBox::NoIcon, text); };
  error_box_ = [this](const QString& text) { ModalBox(this, QMessageBox::Critical, text); };

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  Bevel1->setFixedHeight(145);

  // The two rows sit in the middle of the bevel.
  auto* rows = new QVBoxLayout(Bevel1);
  rows->setContentsMargins(12, 6, 12, 6);
  rows->addStretch(1);
  auto* grid = new QGridLayout;
  rows->addLayout(grid);
  rows->addStretch(1);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  grid->setRowMinimumHeight(2, 8);  // an empty row parts the two input rows
  edtCNPJ = LabelledEdit(Bevel1, grid, 0, 0, "edtCNPJ", QStringLiteral("CNPJ"), samples.cnpj);
  edtUsuario =
      LabelledEdit(Bevel1, grid, 0, 1, "edtUsuario", QStringLiteral("Usuário"), samples.usuario);
  edtSenha = LabelledEdit(Bevel1, grid, 0, 2, "edtSenha", QStringLiteral("Senha"), samples.senha);
  edtSenha->setEchoMode(QLineEdit::Password);
  edtCartao =
      LabelledEdit(Bevel1, grid, 3, 0, "edtCartao", QStringLiteral("Cartão"), samples.cartao);
  edtAutorizacao = LabelledEdit(Bevel1, grid, 3, 1, "edtAutorizacao",
                                QStringLiteral("No. Autorização"), samples.autorizacao);
  edtData = new QDateEdit(Bevel1);
  edtData->setObjectName(QStringLiteral("edtData"));
  edtData->setCalendarPopup(true);
  LinkLabel1 = new QLabel(QStringLiteral("Data Autorização"), Bevel1);
  LinkLabel1->setObjectName(QStringLiteral("LinkLabel1"));
  LinkLabel1->setBuddy(edtData);
  grid->addWidget(LinkLabel1, 3, 2);
  grid->addWidget(edtData, 4, 2);

  Button1 = new QPushButton(QStringLiteral("Recuperar"), Bevel1);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("Confirmar"), Bevel1);
  Button2->setObjectName(QStringLiteral("Button2"));
  for (QPushButton* button : {Button1, Button2}) button->setMinimumWidth(100);
  grid->addWidget(Button1, 1, 3);
  grid->addWidget(Button2, 4, 3);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 5);
  grid->setColumnStretch(2, 3);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  Memo1 = Memo(TabSheet1, "Memo1");
  Memo2 = Memo(TabSheet2, "Memo2");
  PageControl1->addTab(TabSheet1, QStringLiteral("Recuperacao"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Confirmação"));
  PageControl1->setCurrentIndex(0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  layout->addWidget(Bevel1);
  layout->addWidget(PageControl1, 1);

  TimerResposta = new QTimer(this);
  TimerResposta->setObjectName(QStringLiteral("TimerResposta"));
  TimerResposta->setInterval(1000);

  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
  connect(TimerResposta, &QTimer::timeout, this, &TForm2::TimerRespostaTimer);

  FormCreate();
}

bool TForm2::Waiting() const { return TimerResposta->isActive(); }

void TForm2::FormCreate() { edtData->setDate(QDate::currentDate()); }

void TForm2::Button1Click() { SendRequest(QStringLiteral("RECUPERACAO")); }

void TForm2::Button2Click() { SendRequest(QStringLiteral("CONFIRMACAO")); }

void TForm2::SendRequest(const QString& section) {
  const QString lines[] = {
      QLatin1Char('[') + section + QLatin1Char(']'),
      QStringLiteral("CNPJ=") + edtCNPJ->text(),
      QStringLiteral("LOGIN=") + edtUsuario->text(),
      QStringLiteral("SENHA=") + edtSenha->text(),
      QStringLiteral("CARTAO=") + edtCartao->text(),
      QStringLiteral("AUTORIZACAOID=") + edtAutorizacao->text(),
      QStringLiteral("DATA=") + QLocale().toString(edtData->date(), QLocale::ShortFormat),
      QStringLiteral("AMBIENTE=0"),
  };
  QString text;
  for (const QString& line : lines) text += line + QStringLiteral("\r\n");
  const QByteArray bytes = text.toLocal8Bit();

  {
    QFile temp(QString::fromLatin1(kTempPath));
    if (!temp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      error_box_(QStringLiteral("Cannot create file \"%1\". %2")
                     .arg(QDir::current().absoluteFilePath(temp.fileName()), temp.errorString()));
      return;
    }
    if (temp.write(bytes) != bytes.size() || !temp.flush()) {
      error_box_(QStringLiteral("Cannot write file \"%1\". %2")
                     .arg(QDir::current().absoluteFilePath(temp.fileName()), temp.errorString()));
      temp.close();
      temp.remove();
      return;
    }
  }

  const std::string target = (exchange_dir_ + QString::fromLatin1(kRequestName)).toStdString();
  std::string content;
  std::string error;
  bool copied = ReadWholeFile(kTempPath, &content, &error) && ReplaceFile(target, content, &error);
  QFile::remove(QString::fromLatin1(kTempPath));
  if (!copied) {
    // No request reached the peer, so there is nothing to wait for.
    error_box_(QStringLiteral("Request not sent: %1").arg(QString::fromLocal8Bit(error)));
    return;
  }
  TimerResposta->start();
}

void TForm2::TimerRespostaTimer() {
  const QString path = exchange_dir_ + QString::fromLatin1(kAnswerName);
  if (!QFile::exists(path)) return;
  TimerResposta->stop();

  const platform::IniFile answer = platform::IniFile::Load(path.toStdString());
  const QString authorisation = QStringLiteral("AUTORIZACAO");
  const QString confirmation = QStringLiteral("CONFIRMACAO");
  const QString first = Value(answer, authorisation, "MENSAGEMOPERADOR");
  const QString second = Value(answer, confirmation, "MENSAGEMOPERADOR");
  if (!first.isEmpty() || !second.isEmpty()) {
    message_box_(first + second);
    QFile::remove(path);
    return;
  }
  if (!Value(answer, authorisation, "CNPJ").isEmpty()) {
    ShowRetrieval(answer);
  } else if (!Value(answer, confirmation, "CNPJ").isEmpty()) {
    ShowConfirmation(answer);
  }
  // A displayed answer stays in place; the next request's poll reads it again
  // unless the peer has replaced it.
}

bool TForm2::ToCount(const QString& text, int* count, QString* error) {
  bool ok = false;
  *count = text.toInt(&ok, 10);
  if (!ok) {
    *error = QStringLiteral("'%1' is not a valid integer value").arg(text);
    return false;
  }
  if (*count > kMaxItems) {
    *error = QStringLiteral("'%1' is more items than can be shown (at most %2)")
                 .arg(text)
                 .arg(kMaxItems);
    return false;
  }
  return true;
}

void TForm2::ShowRetrieval(const platform::IniFile& answer) {
  const QString head = QStringLiteral("AUTORIZACAO");
  QStringList lines;

  lines << QStringLiteral("-------------------- CABECALHO -----------------------")
        << QStringLiteral("Data Hora   .: ") + Value(answer, head, "DATA")
        << QStringLiteral("AutorizacaoID: ") + Value(answer, head, "AUTORIZACAOID")
        << QStringLiteral("Valor Total..: ") + Value(answer, head, "VALORTOTAL")
        << QStringLiteral("Pagto A Vista: ") + Value(answer, head, "PAGAMENTOAVISTA")
        << QStringLiteral("Pafto Outros.: ") + Value(answer, head, "PAGAMENTOCARTAOOUTRO")
        << QStringLiteral("Qtde Itens...: ") + Value(answer, head, "TOTALPRODUTOS") << QString();

  int products = 0;
  int prescriptions = 0;
  QString error;
  if (!ToCount(Value(answer, head, "TOTALPRODUTOS"), &products, &error) ||
      !ToCount(Value(answer, head, "TOTALRECEITAS"), &prescriptions, &error)) {
    // The lines so far stay on show; the rest is not written.
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    error_box_(error);
    return;
  }

  lines << QStringLiteral("-------------------- PRODUTOS -----------------------");
  for (int i = 0; i < products; ++i) {
    const QString section = QStringLiteral("PRODUTO%1").arg(i);
    lines << QStringLiteral("EAN.: ") + Value(answer, section, "EAN")
          << QStringLiteral("Descricao.: ") + Value(answer, section, "DESCRICAO")
          << QStringLiteral("PMC.......: ") + Value(answer, section, "PMC")
          << QStringLiteral("Preço Unit: ") + Value(answer, section, "PRECOUNITARIO")
          << QStringLiteral("Quantidade: ") + Value(answer, section, "QUANTIDADE") << QString();
  }
  if (prescriptions > 0) {
    lines << QStringLiteral("-------------------- RECEITAS -----------------------");
    for (int i = 0; i < prescriptions; ++i) {
      const QString section = QStringLiteral("RECEITA%1").arg(i);
      lines << QStringLiteral("DATA....: ") + Value(answer, section, "DATA")
            << QStringLiteral("QTDE....: ") + Value(answer, section, "QUANTIDADE")
            << QStringLiteral("Conselho: ") + Value(answer, section, "CONSELHO")
            << QStringLiteral("Registro: ") + Value(answer, section, "REGISTRO")
            << QStringLiteral("UF Conselho: ") + Value(answer, section, "UFCONSELHO") << QString();
    }
  }
  Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TForm2::ShowConfirmation(const platform::IniFile& answer) {
  const QString head = QStringLiteral("CONFIRMACAO");
  auto value = [&](const char* key) { return Value(answer, head, key); };
  QStringList lines;

  const qsizetype password_length = value("SENHA").toUcs4().size();
  lines << QStringLiteral("-------------------[CONFIRMACAO]-----------------------------")
        << QStringLiteral("CNPJ   .: ") + value("CNPJ")
        << QStringLiteral("LOGIN   .: ") + value("LOGIN")
        << QStringLiteral("SENHA   .: ") + QString(password_length, QLatin1Char('*'))
        << QStringLiteral("AUTORIZACAOID   .: ") + value("AUTORIZACAOID")
        << QStringLiteral("CARDBALANCE   .: ") + value("CARDBALANCE")
        << QStringLiteral("CARDPAIDVALUE   .: ") + value("CARDPAIDVALUE")
        << QStringLiteral("PAGAMENTOAVISTA   .: ") + value("PAGAMENTOAVISTA")
        << QStringLiteral("DATAVENDA   .: ") + value("DATAVENDA")
        << QStringLiteral("VALORTOTAL   .: ") + value("VALORTOTAL")
        << QStringLiteral("STATUS   .: ") + value("STAUTUS")
        << QStringLiteral("STATUSCODE   .: ") + value("STATUSCODE")
        << QStringLiteral("STATUSMENSAGEM   .: ") + value("STATUSMENSAGEM")
        << QStringLiteral("TOTALPRODUTOS   .: ") + value("TOTALPRODUTOS")
        << QStringLiteral("RECIBO   .: ") + value("RECIBO") << QString()
        << QStringLiteral("PRODUTOS");

  int products = 0;
  QString error;
  if (!ToCount(value("TOTALPRODUTOS"), &products, &error)) {
    Memo2->setPlainText(lines.join(QLatin1Char('\n')));
    error_box_(error);
    return;
  }
  for (int i = 0; i < products; ++i) {
    const QString section = QStringLiteral("PRODUTO%1").arg(i);
    const QString ean = Value(answer, section, "EAN");
    lines << QStringLiteral("[PRODUTO.: ") + ean << QStringLiteral("EAN.: ") + ean
          << QStringLiteral("DESCRICAO.: ") + Value(answer, section, "DESCRICAO")
          << QStringLiteral("QUANTIDADE.: ") + Value(answer, section, "QUANTIDADE");
  }
  Memo2->setPlainText(lines.join(QLatin1Char('\n')));
}

}  // namespace zemb::pilotdesk
