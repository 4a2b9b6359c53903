/*
 * Builds the desk client's Qt window and drives one exchange with the peer program. A button click
 * collects the edits into RequestFields, writes RequestText to a scratch file in the current
 * directory, copies it with ReplaceFile into the exchange directory, and starts a one-second
 * timer. Each tick hands the answer path, a local 8-bit decoder and a DeskScreen adapter to
 * PollAnswer, which calls back through the adapter to stop the timer, show a box or fill one memo.
 * Message and error boxes are replaceable callbacks, so tests can capture them.
 */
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

#include "pilotdesk/desk_answer.h"
#include "pilotdesk/exchange_file.h"

namespace zemb::pilotdesk {
namespace {

// The path is relative, so the scratch file lands in whatever the current directory is when a
// button is clicked.
constexpr char kTempPath[] = "./temp.txt";

// Request fields are bytes in the system's local 8-bit encoding, so text crosses into and out of
// Qt through these two conversions.
QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

std::string ToLocal(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The caption goes in `row` and the edit below it in `row + 1`; the label's object name is the
// edit's plus 'Label'.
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

// The memo fills its tab with no margins, never wraps lines and always shows both scroll bars.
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
  // exec blocks until the box is closed, as MessageBoxFn requires.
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
  // Equal stretches above and below the grid keep the fields centred in the fixed 145-pixel bevel.
  rows->setContentsMargins(12, 6, 12, 6);
  rows->addStretch(1);
  auto* grid = new QGridLayout;
  rows->addLayout(grid);
  rows->addStretch(1);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  grid->setRowMinimumHeight(2, 8);  // an empty row parts the two input rows
  // Grid rows 0 and 1 hold the first captions and edits, row 2 is the spacer, and rows 3 and 4
  // hold the second set.
  edtCNPJ = LabelledEdit(Bevel1, grid, 0, 0, "edtCNPJ", QStringLiteral("CNPJ"),
                         FromLocal(samples.cnpj));
  edtUsuario = LabelledEdit(Bevel1, grid, 0, 1, "edtUsuario", QStringLiteral("Usuário"),
                            FromLocal(samples.usuario));
  edtSenha = LabelledEdit(Bevel1, grid, 0, 2, "edtSenha", QStringLiteral("Senha"),
                          FromLocal(samples.senha));
  edtSenha->setEchoMode(QLineEdit::Password);
  edtCartao = LabelledEdit(Bevel1, grid, 3, 0, "edtCartao", QStringLiteral("Cartão"),
                           FromLocal(samples.cartao));
  edtAutorizacao = LabelledEdit(Bevel1, grid, 3, 1, "edtAutorizacao",
                                QStringLiteral("No. Autorização"), FromLocal(samples.autorizacao));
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
  // The buttons sit in column 3 on edit rows 1 and 4. Column 3 gets no stretch, so extra width
  // goes 3:5:3 to the field columns.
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
  // The timer is created stopped; only a successful SendRequest starts it.
  TimerResposta->setInterval(1000);

  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
  connect(TimerResposta, &QTimer::timeout, this, &TForm2::TimerRespostaTimer);

  // FormCreate must run after edtData exists; it sets the date box to today.
  FormCreate();
}

bool TForm2::Waiting() const { return TimerResposta->isActive(); }

void TForm2::FormCreate() { edtData->setDate(QDate::currentDate()); }

void TForm2::Button1Click() { SendRequest(RequestKind::kRetrieval); }

void TForm2::Button2Click() { SendRequest(RequestKind::kConfirmation); }

void TForm2::SendRequest(RequestKind kind) {
  RequestFields fields;
  fields.cnpj = ToLocal(edtCNPJ->text());
  fields.usuario = ToLocal(edtUsuario->text());
  fields.senha = ToLocal(edtSenha->text());
  fields.cartao = ToLocal(edtCartao->text());
  fields.autorizacao = ToLocal(edtAutorizacao->text());
  // The date goes out in the default QLocale's short format, so one date may be written as
  // 05/03/2026 or as 3/5/26.
  fields.data = ToLocal(QLocale().toString(edtData->date(), QLocale::ShortFormat));
  const QByteArray bytes = QByteArray::fromStdString(RequestText(kind, fields));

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
  // ReplaceFile runs only if the read succeeds, and error holds the first failure's text. The
  // scratch file is removed on both outcomes.
  bool copied = ReadWholeFile(kTempPath, &content, &error) && ReplaceFile(target, content, &error);
  QFile::remove(QString::fromLatin1(kTempPath));
  if (!copied) {
    // No request reached the peer, so there is nothing to wait for.
    error_box_(QStringLiteral("Request not sent: %1").arg(QString::fromLocal8Bit(error)));
    return;
  }
  // start restarts a running timer, so a second click while waiting keeps one poll going for the
  // newer request.
  TimerResposta->start();
}

void TForm2::TimerRespostaTimer() {
  // The window as the poll sees it.
  class Screen : public DeskScreen {
   public:
    explicit Screen(TForm2& form) : form_(form) {}
    void StopTimer() override { form_.TimerResposta->stop(); }
    void OperatorMessage(const std::string& text) override {
      form_.message_box_(QString::fromStdString(text));
    }
    void ErrorMessage(const std::string& text) override {
      form_.error_box_(QString::fromStdString(text));
    }
    void ShowMemo(int page, const std::vector<std::string>& lines) override {
      // Page 0 is the retrieval memo; any other page goes to the confirmation memo.
      ShowLines(page == 0 ? form_.Memo1 : form_.Memo2, lines);
    }

   private:
    TForm2& form_;
  } screen(*this);
  PollAnswer((exchange_dir_ + QString::fromLatin1(kAnswerName)).toStdString(),
             [](std::string_view text) { return FromLocal(std::string(text)).toStdString(); },
             screen);
}

void TForm2::ShowLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  // Replaces the whole memo text with the lines joined by newlines.
  memo->setPlainText(text.join(QLatin1Char('\n')));
}

}  // namespace zemb::pilotdesk
