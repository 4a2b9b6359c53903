#ifndef PILOTDESK_FORM2_H_
#define PILOTDESK_FORM2_H_

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "pilotdesk/desk_request.h"
#include "pilotdesk/samples.h"

class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace zemb::pilotdesk {

// The desk client's window in Qt. A button writes a retrieval or
// confirmation request (RequestText) as INTPOS.001 into the exchange
// directory and starts a one-second poll for the peer's INTPOS.002, which is
// shown (ReadAnswer) as an operator message, on the first tab (retrieval) or
// on the second (confirmation).
// Lives in the GUI thread; every widget's objectName is its component name.
class TForm2 : public QWidget {
  Q_OBJECT

 public:
  // Shows one text to the operator and returns when it has been seen.
  using MessageBoxFn = std::function<void(const QString& text)>;

  // `exchange_dir` ends with '/'.
  explicit TForm2(QString exchange_dir = QString::fromLatin1(kExchangeDir),
                  const Samples& samples = Samples(), QWidget* parent = nullptr);

  // Replace the modal boxes for operator messages and for errors.
  void SetMessageBox(MessageBoxFn box) { message_box_ = std::move(box); }
  void SetErrorBox(MessageBoxFn box) { error_box_ = std::move(box); }

  // True while polling for an answer.
  bool Waiting() const;

 public slots:
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void TimerRespostaTimer();

 private:
  void SendRequest(RequestKind kind);
  static void ShowLines(QPlainTextEdit* memo, const std::vector<std::string>& lines);

  QString exchange_dir_;
  MessageBoxFn message_box_;
  MessageBoxFn error_box_;

  QFrame* Bevel1;
  QLineEdit* edtCNPJ;
  QLineEdit* edtUsuario;
  QLineEdit* edtSenha;
  QLineEdit* edtCartao;
  QLineEdit* edtAutorizacao;
  QLabel* LinkLabel1;
  QDateEdit* edtData;
  QPushButton* Button1;
  QPushButton* Button2;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QPlainTextEdit* Memo1;
  QPlainTextEdit* Memo2;
  QTimer* TimerResposta;
};

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_FORM2_H_
