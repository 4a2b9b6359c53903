/*
 * Drives TForm2 through its widgets and slots with Qt Test, checking the request bytes it writes,
 * the files it leaves behind and what each answer puts on screen. Every case gets a fresh working
 * directory and exchange directory, and captures message and error boxes into lists, so nothing
 * blocks. Most ticks are made by calling TimerRespostaTimer directly; the peer cases start the
 * built pilotdesk-peer with QProcess and let the real timer run. Expected memo contents are taken
 * from ReadAnswer itself, whose own tests fix the exact lines.
 */
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "pilotdesk/desk_samples_test.h"
#include "pilotdesk/desk_answer.h"
#include "pilotdesk/form2.h"
#include "pilotdesk/samples.h"
#include "testing/program_paths.h"
#include "zemb/platform/profile.h"

namespace zemb::pilotdesk {
namespace {

// The memo lines ReadAnswer makes of `answer` (UTF-8, as local 8-bit text is
// here).
QStringList ModelLines(const QByteArray& answer) {
  QStringList lines;
  // Only the lines matter here; the kind, message and error are dropped.
  const DeskAnswer shown =
      ReadAnswer(platform::IniFile::Parse(answer.toStdString()),
                 [](std::string_view text) { return std::string(text); });
  for (const std::string& line : shown.lines) lines << QString::fromStdString(line);
  return lines;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  // Returning a marker instead of empty bytes makes a missing file fail every comparison,
  // including one with empty expected text.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // QVERIFY2 and QCOMPARE return from this helper only, so a failure here is recorded while the
  // calling case goes on.
  QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(file.write(bytes), bytes.size());
}

const QByteArray kRetrieval = QByteArray::fromStdString(testing::kRetrievalAnswer);

QStringList Header() {
  QStringList lines;
  for (const std::string& line : testing::kRetrievalHeader) lines << QString::fromStdString(line);
  return lines;
}
const QStringList kRetrievalHeader = Header();

}  // namespace

class Form2Test : public QObject {
  Q_OBJECT

 private:
  // TForm2 appends file names to the exchange path directly, so the trailing '/' is required.
  QString Exchange() const { return exchange_->path() + QLatin1Char('/'); }
  QString Answer() const { return Exchange() + "INTPOS.002"; }
  QString Request() const { return Exchange() + "INTPOS.001"; }
  template <typename T>
  T* Child(const char* name) {
    T* child = form_->findChild<T*>(QString::fromLatin1(name));
    // qFatal aborts the whole run, since every later check needs the named widget.
    if (!child) qFatal("no child %s", name);
    return child;
  }
  QStringList Lines(const char* memo) {
    // An empty memo gives one empty string, and N lines joined by '\n' split back into N.
    return Child<QPlainTextEdit>(memo)->toPlainText().split(QLatin1Char('\n'));
  }

  std::unique_ptr<QTemporaryDir> work_;
  std::unique_ptr<QTemporaryDir> exchange_;
  std::unique_ptr<TForm2> form_;
  QStringList messages_;
  QStringList errors_;

 private slots:
  // Every case runs in its own current directory with its own exchange
  // directory, and captures the message boxes.
  void init() {
    // The current directory moves to work_, where the form writes temp.txt.
    work_ = std::make_unique<QTemporaryDir>();
    exchange_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid() && exchange_->isValid());
    QVERIFY(QDir::setCurrent(work_->path()));
    messages_.clear();
    errors_.clear();
    // A new form per case keeps timer state and memo text from carrying over.
    form_ = std::make_unique<TForm2>(Exchange());
    form_->SetMessageBox([this](const QString& text) { messages_ << text; });
    form_->SetErrorBox([this](const QString& text) { errors_ << text; });
  }

  void cleanup() {
    // The form goes before the directories. The current directory leaves work_ before the next
    // init replaces it, and the default locale that some cases set is undone.
    form_.reset();
    QDir::setCurrent(QDir::tempPath());
    QLocale::setDefault(QLocale::c());
  }

  void controlsStartAsDesigned() {
    QCOMPARE(form_->windowTitle(), QString("Form2"));
    const struct {
      const char* name;
      const char* caption;
    } labelled[] = {
        {"edtCNPJ", "CNPJ"},
        {"edtUsuario", "Usuário"},
        {"edtSenha", "Senha"},
        {"edtCartao", "Cartão"},
        {"edtAutorizacao", "No. Autorização"},
    };
    for (const auto& row : labelled) {
      auto* edit = Child<QLineEdit>(row.name);
      auto* label = Child<QLabel>((std::string(row.name) + "Label").c_str());
      QCOMPARE(label->text(), QString::fromUtf8(row.caption));
      QCOMPARE(label->buddy(), edit);
    }
    QCOMPARE(Child<QLineEdit>("edtSenha")->echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLineEdit>("edtSenha")->text(), QString());  // no built-in password
    QCOMPARE(Child<QLabel>("LinkLabel1")->text(), QString::fromUtf8("Data Autorização"));
    // FormCreate ran in the constructor.
    QCOMPARE(Child<QDateEdit>("edtData")->date(), QDate::currentDate());
    QCOMPARE(Child<QPushButton>("Button1")->text(), QString("Recuperar"));
    QCOMPARE(Child<QPushButton>("Button2")->text(), QString("Confirmar"));
    auto* pages = Child<QTabWidget>("PageControl1");
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->currentWidget(), Child<QWidget>("TabSheet1"));
    QCOMPARE(pages->tabText(0), QString("Recuperacao"));
    QCOMPARE(pages->tabText(1), QString::fromUtf8("Confirmação"));
    QCOMPARE(Child<QPlainTextEdit>("Memo1")->parentWidget(), Child<QWidget>("TabSheet1"));
    QCOMPARE(Child<QPlainTextEdit>("Memo2")->parentWidget(), Child<QWidget>("TabSheet2"));
    auto* timer = Child<QTimer>("TimerResposta");
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(!timer->isActive());
  }

  void samplesFillTheBoxes() {
    // Only senha and cnpj change; the card box keeps the default sample value.
    Samples samples;
    samples.senha = "s3gr3do";
    samples.cnpj = "";
    TForm2 form(Exchange(), samples);
    QCOMPARE(form.findChild<QLineEdit*>("edtSenha")->text(), QString("s3gr3do"));
    QCOMPARE(form.findChild<QLineEdit*>("edtCNPJ")->text(), QString());
    QCOMPARE(form.findChild<QLineEdit*>("edtCartao")->text(), QString("12345678901234567"));
  }

  void requestFileBytes_data() {
    QTest::addColumn<bool>("retrieval");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("expected");
    // The user name is UTF-8 because ToLocal uses the local encoding, which is UTF-8 in this test
    // run.
    const QByteArray body =
        "CNPJ= 11.222/0001 \r\n"
        "LOGIN=jos\xC3\xA9@exemplo\r\n"
        "SENHA=a=b;c\r\n"
        "CARTAO=\r\n"
        "AUTORIZACAOID=007\r\n";
    QTest::newRow("retrieval, Brazilian date")
        << true << "pt_BR"
        << "[RECUPERACAO]\r\n" + body + "DATA=05/03/2026\r\nAMBIENTE=0\r\n";
    QTest::newRow("confirmation, Brazilian date")
        << false << "pt_BR"
        << "[CONFIRMACAO]\r\n" + body + "DATA=05/03/2026\r\nAMBIENTE=0\r\n";
    // en_US short dates are month/day/two-digit year, so 5 March 2026 reads 3/5/26.
    QTest::newRow("retrieval, US date")
        << true << "en_US"
        << "[RECUPERACAO]\r\n" + body + "DATA=3/5/26\r\nAMBIENTE=0\r\n";
  }

  // The request is written as typed, in the locale's short date format, and
  // the temporary copy in the current directory is gone afterwards.
  void requestFileBytes() {
    QFETCH(bool, retrieval);
    QFETCH(QString, locale);
    QFETCH(QByteArray, expected);
    QLocale::setDefault(QLocale(locale));
    Child<QLineEdit>("edtCNPJ")->setText(" 11.222/0001 ");
    Child<QLineEdit>("edtUsuario")->setText(QString::fromUtf8("josé@exemplo"));
    Child<QLineEdit>("edtSenha")->setText("a=b;c");
    Child<QLineEdit>("edtCartao")->setText("");
    Child<QLineEdit>("edtAutorizacao")->setText("007");
    Child<QDateEdit>("edtData")->setDate(QDate(2026, 3, 5));

    // mouseClick goes through the clicked signal, as a real click would.
    QTest::mouseClick(Child<QPushButton>(retrieval ? "Button1" : "Button2"), Qt::LeftButton);

    QCOMPARE(ReadAll(Request()), expected);
    QVERIFY(!QFile::exists(work_->path() + "/temp.txt"));
    QVERIFY(form_->Waiting());
    QCOMPARE(errors_, QStringList());
    // Only the request remains, because ReplaceFile's temporary file was renamed rather than left
    // beside it.
    QCOMPARE(QDir(Exchange()).entryList(QDir::Files), QStringList{"INTPOS.001"});
  }

  // The shared sample: the Windows client's test expects the same bytes.
  void requestMatchesTheSharedSample() {
    QLocale::setDefault(QLocale("pt_BR"));
    const testing::SampleInputs in;
    Child<QLineEdit>("edtCNPJ")->setText(in.cnpj);
    Child<QLineEdit>("edtUsuario")->setText(in.usuario);
    Child<QLineEdit>("edtSenha")->setText(in.senha);
    Child<QLineEdit>("edtCartao")->setText(in.cartao);
    Child<QLineEdit>("edtAutorizacao")->setText(in.autorizacao);
    Child<QDateEdit>("edtData")->setDate(QDate(in.year, in.month, in.day));
    QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
    QCOMPARE(ReadAll(Request()), QByteArray::fromStdString(testing::kSampleRetrievalRequest));
  }

  void requestReplacesOldRequestAndPlantedLink() {
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + "/victim";
    WriteAll(victim, "keep");
    // The request path starts as a symbolic link to a file outside the exchange directory.
    QVERIFY(QFile::link(victim, Request()));
    form_->Button1Click();
    QVERIFY(!QFileInfo(Request()).isSymLink());
    QVERIFY(ReadAll(Request()).startsWith("[RECUPERACAO]\r\n"));
    // The rename replaced the link itself, so the file it pointed to keeps its content.
    QCOMPARE(ReadAll(victim), QByteArray("keep"));

    form_->Button2Click();  // while waiting: the new request replaces the old
    QVERIFY(ReadAll(Request()).startsWith("[CONFIRMACAO]\r\n"));
    QVERIFY(form_->Waiting());
  }

  void unsavableTempFileStopsTheRequest() {
    // A directory named temp.txt makes QFile::open fail for the scratch file.
    QVERIFY(QDir(work_->path()).mkdir("temp.txt"));  // cannot be opened as a file
    form_->Button1Click();
    QCOMPARE(errors_.size(), 1);
    QVERIFY2(errors_[0].contains("temp.txt"), qPrintable(errors_[0]));
    QVERIFY(!QFile::exists(Request()));
    // No request reached the exchange directory, so the timer stays off.
    QVERIFY(!form_->Waiting());
  }

  void missingExchangeDirectoryIsReported() {
    // mkstemp fails in a directory that does not exist, so ReplaceFile reports the target path,
    // and the scratch file is still removed.
    TForm2 form(Exchange() + "missing/");
    QStringList errors;
    form.SetErrorBox([&](const QString& text) { errors << text; });
    form.Button1Click();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains("missing/INTPOS.001"), qPrintable(errors[0]));
    QVERIFY(!QFile::exists(Exchange() + "missing"));
    QVERIFY(!QFile::exists(work_->path() + "/temp.txt"));
    QVERIFY(!form.Waiting());
  }

  void noAnswerChangesNothing() {
    form_->Button1Click();
    Child<QPlainTextEdit>("Memo1")->setPlainText("before");
    // Two direct ticks with no answer file leave the timer running and neither memo changes.
    form_->TimerRespostaTimer();
    form_->TimerRespostaTimer();
    QVERIFY(form_->Waiting());
    QCOMPARE(Child<QPlainTextEdit>("Memo1")->toPlainText(), QString("before"));
    QCOMPARE(Child<QPlainTextEdit>("Memo2")->toPlainText(), QString());
    QCOMPARE(messages_, QStringList());
  }

  void operatorMessage_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("shown");
    QTest::newRow("confirmation only")
        << QByteArray("[CONFIRMACAO]\r\nCNPJ=1\r\nMENSAGEMOPERADOR=Senha inv\xC3\xA1lida\r\n")
        << QString::fromUtf8("Senha inválida");
    QTest::newRow("both joined") << QByteArray(
                                        "[AUTORIZACAO]\r\nMENSAGEMOPERADOR=Um.\r\n"
                                        "[CONFIRMACAO]\r\nMENSAGEMOPERADOR=Dois.\r\n")
                                 << QString("Um.Dois.");
    QTest::newRow("beats a retrieval answer")
        << QByteArray(kRetrieval + "[AUTORIZACAO]\r\n")
               .replace("TOTALRECEITAS=1", "MensagemOperador=Aviso")
        << QString("Aviso");
  }

  // A message is shown alone, its file deleted, and no memo touched.
  void operatorMessage() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, shown);
    // A request is sent first so the form is waiting; then the answer appears and one tick reads
    // it.
    form_->Button1Click();
    WriteAll(Answer(), answer);
    form_->TimerRespostaTimer();
    QCOMPARE(messages_, QStringList{shown});
    QVERIFY(!QFile::exists(Answer()));
    QVERIFY(!form_->Waiting());
    QCOMPARE(Child<QPlainTextEdit>("Memo1")->toPlainText(), QString());
    QCOMPARE(Child<QPlainTextEdit>("Memo2")->toPlainText(), QString());
  }

  void retrievalAnswerFillsFirstMemo() {
    // Another tab is shown first to check that filling Memo1 does not switch tabs, and old text is
    // set to check that it is replaced.
    Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
    Child<QPlainTextEdit>("Memo1")->setPlainText("old text");
    form_->Button1Click();
    WriteAll(Answer(), kRetrieval);
    form_->TimerRespostaTimer();

    // The memo shows the model's lines (ReadAnswer, tested on its own).
    const QStringList expected = ModelLines(kRetrieval);
    // 8 header lines, the products rule, two six-line products, the prescriptions rule and one
    // six-line prescription make 28.
    QCOMPARE(expected.size(), 28);
    QVERIFY(expected.contains(QString::fromUtf8("Preço Unit: 10.50")));
    QCOMPARE(Lines("Memo1"), expected);
    QCOMPARE(Child<QPlainTextEdit>("Memo2")->toPlainText(), QString());
    QCOMPARE(Child<QTabWidget>("PageControl1")->currentIndex(), 1);  // no tab switch
    // A retrieval answer stays in the exchange directory, unlike an operator message.
    QVERIFY(QFile::exists(Answer()));
    QVERIFY(!form_->Waiting());
    QCOMPARE(messages_ + errors_, QStringList());
  }

  void retrievalWithoutItemsHasNoPrescriptionRule() {
    form_->Button1Click();
    WriteAll(Answer(), "[AUTORIZACAO]\r\nCNPJ=1\r\nTOTALPRODUTOS=0\r\nTOTALRECEITAS=0\r\n");
    form_->TimerRespostaTimer();
    const QStringList expected =
        ModelLines("[AUTORIZACAO]\r\nCNPJ=1\r\nTOTALPRODUTOS=0\r\nTOTALRECEITAS=0\r\n");
    // The 8 header lines plus the products rule.
    QCOMPARE(expected.size(), 9);
    QCOMPARE(expected.last(), QString("-------------------- PRODUTOS -----------------------"));
    QCOMPARE(Lines("Memo1"), expected);
  }

  void answerWithBothCnpjGoesToFirstMemoOnly() {
    // A confirmation is requested, yet the answer's content decides the memo: both CNPJ values
    // make it a retrieval.
    form_->Button2Click();
    WriteAll(Answer(), kRetrieval + "[CONFIRMACAO]\r\nCNPJ=99\r\nTOTALPRODUTOS=0\r\n");
    form_->TimerRespostaTimer();
    QCOMPARE(Lines("Memo1").mid(0, 8), kRetrievalHeader);
    QCOMPARE(Child<QPlainTextEdit>("Memo2")->toPlainText(), QString());
  }

  void confirmationAnswerFillsSecondMemo() {
    form_->Button2Click();
    WriteAll(Answer(),
             "[CONFIRMACAO]\r\n"
             "CNPJ=11222333000181\r\nLOGIN=op@ex\r\nSENHA=p\xC3\xA1ss\r\nAUTORIZACAOID=54321\r\n"
             "CARDBALANCE=0.00\r\nCARDPAIDVALUE=50.00\r\nPAGAMENTOAVISTA=7.30\r\n"
             "DATAVENDA=05/03/2026\r\nVALORTOTAL=57.30\r\nSTAUTUS=CONFIRMADA\r\n"
             "STATUSCODE=0\r\nSTATUSMENSAGEM=ok\r\nTOTALPRODUTOS=2\r\nRECIBO=R1\r\n"
             "[PRODUTO0]\r\nEAN=789001\r\nDESCRICAO=PRIMEIRO\r\nQUANTIDADE=2\r\n"
             "[PRODUTO1]\r\nEAN=789002\r\nDESCRICAO=SEGUNDO\r\nQUANTIDADE=1\r\n");
    form_->TimerRespostaTimer();
    // The answer file is still there after the tick, so the expectation is built from the same
    // bytes.
    const QStringList expected = ModelLines(ReadAll(Answer()));
    // The section line, fourteen keys, a blank and PRODUTOS, then four lines for each of two
    // products, make 25.
    QCOMPARE(expected.size(), 25);
    QVERIFY(expected.contains("SENHA   .: ****"));  // four characters, five bytes
    QCOMPARE(Lines("Memo2"), expected);
    QCOMPARE(Child<QPlainTextEdit>("Memo1")->toPlainText(), QString());
    QVERIFY(QFile::exists(Answer()));
  }

  void answerLeftInPlaceIsReadAgain() {
    form_->Button1Click();
    WriteAll(Answer(), kRetrieval);
    form_->TimerRespostaTimer();
    Child<QPlainTextEdit>("Memo1")->clear();
    // The old retrieval answer is still in place, so the next request's first tick shows it again
    // and stops the timer.
    form_->Button2Click();
    form_->TimerRespostaTimer();
    QCOMPARE(Lines("Memo1").mid(0, 8), kRetrievalHeader);
    QVERIFY(!form_->Waiting());
  }

  void badCount_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("error");
    QTest::newRow("retrieval, products not a number")
        << QByteArray(kRetrieval).replace("TOTALPRODUTOS=2", "TOTALPRODUTOS=dois") << "Memo1" << 8
        << "'dois' is not a valid integer value";
    QTest::newRow("retrieval, prescriptions missing")
        << QByteArray(kRetrieval).replace("TOTALRECEITAS=1", "") << "Memo1" << 8
        << "'' is not a valid integer value";
    QTest::newRow("retrieval, absurd product count")
        << QByteArray(kRetrieval).replace("TOTALPRODUTOS=2", "TOTALPRODUTOS=2000000000") << "Memo1"
        << 8 << "'2000000000' is more items than can be shown (at most 10000)";
    // This row still fills Memo2, although badCount always clicks Button1.
    QTest::newRow("confirmation, products not a number")
        << QByteArray("[CONFIRMACAO]\r\nCNPJ=1\r\nTOTALPRODUTOS=1.5\r\n") << "Memo2" << 17
        << "'1.5' is not a valid integer value";
  }

  // The lines before the conversion stay, the rest is not written, and the
  // answer stays in place with the timer off.
  void badCount() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, memo);
    QFETCH(int, lines);
    QFETCH(QString, error);
    form_->Button1Click();
    WriteAll(Answer(), answer);
    form_->TimerRespostaTimer();
    // Lines takes a const char* name, so the memo name is converted to Latin-1.
    const QStringList shown = Lines(memo.toLatin1().constData());
    QCOMPARE(shown.size(), lines);
    QCOMPARE(errors_, QStringList{error});
    QVERIFY(!form_->Waiting());
    QVERIFY(QFile::exists(Answer()));
    QCOMPARE(messages_, QStringList());
  }

  // The built peer answers through the real timer: a retrieval, then a
  // confirmation answered with an operator message.
  void peerRoundTrip() {
    const QString peer = QString::fromUtf8(zemb::testing::ProgramPathOf("pilotdesk-peer"));
    QVERIFY2(QFile::exists(peer), "pilotdesk-peer not built");

    QProcess retrieval;
    // The peer runs with --once; the checks below expect it to exit with code 0 once the form has
    // its answer.
    retrieval.start(peer, {"--dir", Exchange(), "--once"});
    QVERIFY(retrieval.waitForStarted());
    Child<QLineEdit>("edtAutorizacao")->setText("24680");
    form_->Button1Click();
    QCOMPARE(errors_, QStringList());
    QVERIFY(form_->Waiting());
    // QTRY_VERIFY_WITH_TIMEOUT spins the event loop, so the form's own one-second timer polls
    // until the answer arrives, within 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Waiting(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(retrieval.state(), QProcess::NotRunning, 10000);
    QCOMPARE(retrieval.exitCode(), 0);
    const QStringList memo = Lines("Memo1");
    // The authorization number typed into the form comes back in the retrieval header.
    QVERIFY2(memo.contains("AutorizacaoID: 24680"), qPrintable(memo.join('|')));
    QVERIFY(memo.contains("-------------------- RECEITAS -----------------------"));
    // The request file is gone after the peer has answered.
    QVERIFY(!QFile::exists(Request()));
    QCOMPARE(errors_, QStringList());

    QProcess confirmation;
    confirmation.start(peer,
                       {"--dir", Exchange(), "--once", "--message", "Cart\xC3\xA3o bloqueado"});
    QVERIFY(confirmation.waitForStarted());
    form_->Button2Click();
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Waiting(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(confirmation.state(), QProcess::NotRunning, 10000);
    QCOMPARE(confirmation.exitCode(), 0);
    QCOMPARE(messages_, QStringList{QString::fromUtf8("Cartão bloqueado")});
    QVERIFY(!QFile::exists(Answer()));
  }

  void peerConfirmationAndBadArguments() {
    const QString peer = QString::fromUtf8(zemb::testing::ProgramPathOf("pilotdesk-peer"));
    QVERIFY2(QFile::exists(peer), "pilotdesk-peer not built");
    Child<QLineEdit>("edtSenha")->setText("segredo");
    // The request is written before the peer starts, and waitForFinished runs the peer to its end
    // before the single manual tick.
    form_->Button2Click();
    QProcess process;
    // The directory is passed without the trailing '/' that the form needs, and the peer still
    // answers in it.
    process.start(peer, {"--once", "--dir", exchange_->path()});  // no trailing '/'
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!ReadAll(Answer()).contains("segredo"));  // the password is not echoed
    form_->TimerRespostaTimer();
    const QStringList memo = Lines("Memo2");
    QVERIFY2(memo.contains("STATUS   .: CONFIRMADA"), qPrintable(memo.join('|')));
    QVERIFY(memo.contains("[PRODUTO.: 7890000000024"));

    // An unknown option and a --dir with no value both end normally, with exit code 2 and a usage
    // text on standard error.
    for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"--dir"}}) {
      process.start(peer, args);
      QVERIFY(process.waitForFinished(10000));
      QCOMPARE(process.exitStatus(), QProcess::NormalExit);
      QCOMPARE(process.exitCode(), 2);
      QVERIFY(process.readAllStandardError().contains("Usage: pilotdesk-peer"));
    }
  }
};

}  // namespace zemb::pilotdesk

// QTEST_MAIN makes a main that builds the application object the widgets need; the .moc include
// after it supplies Form2Test's Qt metadata.
QTEST_MAIN(zemb::pilotdesk::Form2Test)
#include "form2_test.moc"
