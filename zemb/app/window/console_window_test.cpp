// The operator window started where a real zembd holds the working
// directory: it opens as that server's console (Linux, Qt offscreen).
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "testing/child_process.h"
#include "testing/establishment_fixture.h"
#include "testing/test_support.h"
#include "zemb/app/server_thread.h"
#include "zemb/app/window/main_window.h"
#include "zemb/app/window/server_console.h"
#include "zemb/app/window/window_role.h"

namespace zemb {
namespace {

// Seconds allowed for a zembd to start, to stop, or to answer a request.
constexpr double kStartSeconds = 20;
// Milliseconds allowed for the window to show a line or tool tip once the server has produced it.
constexpr int kShowMs = 20000;

// Texts of all the list's rows, top to bottom.
QStringList Lines(const QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// Index of the first row containing `text`, or -1. The tests compare with > 0 because row 0 is the
// console's own opening line, so a match must be a later row.
int IndexOf(const QListWidget* list, const QString& text) {
  const QStringList lines = Lines(list);
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].contains(text)) return i;
  }
  return -1;
}

// Index of the last row containing `text`, or -1. It is needed where two servers wrote the same
// line into one log, as after a restart.
int LastIndexOf(const QListWidget* list, const QString& text) {
  const QStringList lines = Lines(list);
  for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
    if (lines[i].contains(text)) return i;
  }
  return -1;
}

// True when no top-level QMessageBox is open at the time of the call.
bool NoMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(widget) != nullptr) return false;
  }
  return true;
}

// Runs the event loop with `action` in it until something ends it; 99 after
// `fallback_ms`.
int RunEventLoop(std::function<void()> action, int fallback_ms) {
  // Started before exec, so that if nothing else ends the loop, the timeout exits it with 99 and
  // the test does not hang.
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  fallback.start(fallback_ms);
  // Queued with a zero delay so `action` runs inside the running loop. An exit it causes then ends
  // exec with its own code, for example 0 from Sair in the first test.
  QTimer::singleShot(0, std::move(action));
  return QCoreApplication::exec();
}

// The window program's working directory while a test runs.
class InDirectory {
 public:
  // Changes the whole process's working directory for the object's lifetime and restores the
  // previous one in the destructor. Both calls throw std::filesystem::filesystem_error on failure.
  explicit InDirectory(const std::string& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

}  // namespace

// Each test starts real zembd processes against a host simulator in a fresh temporary directory
// and opens the window program as their console.
class ConsoleWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void opensAsConsoleOfARunningServer();
  void showsTheServerStoppedAndStartedAgain();

 private:
  // Starts zembd with dir_ as its working directory and dir_/run as its XDG_RUNTIME_DIR, apart
  // from the session directory of the test process, with its output kept in the file `output` in
  // dir_.
  std::unique_ptr<testing::ChildProcess> StartZembd(const std::string& output) {
    testing::SpawnOptions options;
    options.cwd = dir_->path();
    options.set = {{"XDG_RUNTIME_DIR", *dir_ / "run"}};
    return std::make_unique<testing::ChildProcess>(std::vector<std::string>{zembd_}, *dir_ / output,
                                                   options);
  }
  // Card request `n` (transaction 31) put into in/.
  void SendRequest(int n) {
    // %08d pads the number to eight digits, so request 2 becomes in/00000002.ENV.
    char number[16];
    std::snprintf(number, sizeof number, "%08d", n);
    const std::string name = *dir_ / "in" + "/" + number;
    testing::WriteFile(name + ".tmp", "000-000 = CRT\r\n001-000 = " + std::to_string(n) +
                                          "\r\n003-000 = 0015" + std::to_string(n) +
                                          "\r\n011-000 = 31\r\n"
                                          "098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n"
                                          "999-999 = \r\n");
    // The request is written under .tmp and renamed within the same directory, so the server only
    // ever sees a complete .ENV file.
    std::filesystem::rename(name + ".tmp", name + ".ENV");
  }
  // Waits up to kStartSeconds for the answer file, for example out/00000001.rsp for request 1.
  bool Answered(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "out/%08d.rsp", n);
    return testing::WaitFor([&] { return testing::Exists(*dir_ / name); }, kStartSeconds);
  }
  // The console of the directory as the window program makes it.
  std::unique_ptr<TfrmMain> OpenConsole(int64_t expected_server) {
    // Refuses, logging the role's refusal text, unless the role is console of exactly the expected
    // server process.
    WindowRole role = ChooseWindowRole();
    if (role.kind != WindowRole::kConsole || role.server != expected_server) {
      qWarning("role %d, server %lld: %s", role.kind,
               static_cast<long long>(role.server.value_or(-1)), role.refusal.c_str());
      return nullptr;
    }
    // Held until cleanup. While this per-session lock is kept, a further ChooseWindowRole gives
    // kNone, as the first test checks.
    session_lock_ = std::move(role.lock);
    ServerConsole::Sources sources = ServerConsole::DefaultSources();
    // The status file in dir_/run goes first in the list, since zembd runs there with that
    // directory as its XDG_RUNTIME_DIR.
    sources.status_files.insert(sources.status_files.begin(), *dir_ / "run/zembd.status");
    return std::make_unique<TfrmMain>(std::make_unique<ServerConsole>(sources), true);
  }

  // Paths of the built binaries. They are empty when not built, which initTestCase rejects.
  std::string zembd_;
  std::string hostsim_;
  // The server's working directory, holding in, out, log and run. session_ is the window's own
  // runtime directory.
  std::unique_ptr<testing::TempDir> dir_;
  std::unique_ptr<testing::TempDir> session_;
  std::unique_ptr<testing::HostSimulator> host_;
  std::unique_ptr<platform::SingleInstanceLock> session_lock_;
};

void ConsoleWindowTest::initTestCase() {
  // Closing the last window must not quit the application, because each test runs further event
  // loops after its window is gone.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  zembd_ = testing::BinaryPath("zembd");
  hostsim_ = testing::BinaryPath("zemb-hostsim");
  QVERIFY2(!zembd_.empty(), "zembd was not built");
  QVERIFY2(!hostsim_.empty(), "zemb-hostsim was not built");
}

void ConsoleWindowTest::init() {
  // Fresh directories and a fresh host simulator for each test function, so request numbers and
  // log files start over.
  dir_ = std::make_unique<testing::TempDir>();
  session_ = std::make_unique<testing::TempDir>();
  // The window's own session: its per-user lock apart from the server's.
  ::setenv("XDG_RUNTIME_DIR", session_->path().c_str(), 1);
  for (const char* sub : {"in", "out", "log", "run"})
    std::filesystem::create_directory(*dir_ / sub);
  testing::WriteFile(*dir_ / "est.bin", testing::EstablishmentBytes("12345678"));
  // The simulator runs from dir_ and listens on a port it picked; 0 or less means it did not
  // start.
  host_ = std::make_unique<testing::HostSimulator>(hostsim_, dir_->path());
  QVERIFY(host_->port() > 0);
  // Timeouts, absolute in and out directories, and a log directory given relative to zembd's
  // working directory dir_.
  std::string ini =
      "[Tempos]\r\nTOutIni=10\r\nTOutCnf=10\r\nTOutCnx=2\r\n[Diretorios]\r\nEntrada=" +
      (*dir_ / "in") + "\r\nSaida=" + (*dir_ / "out") + "\r\nErrlog=log\r\n";
  for (int g = 0; g < 3; ++g) {
    ini += "[End" + std::to_string(g) +
           "]\r\nurl=127.0.0.1\r\nPort=" + std::to_string(host_->port()) + "\r\n";
  }
  ini += "[PEstab]\r\npar0=" + (*dir_ / "est.bin") + "\r\npar1=" + (*dir_ / "est.bin") +
         "\r\npar2=" + (*dir_ / "est.bin") + "\r\n";
  testing::WriteFile(*dir_ / "zemb.ini", ini);
}

void ConsoleWindowTest::cleanup() {
  // The lock is released first, and the simulator is stopped before the directory it runs in is
  // deleted.
  session_lock_.reset();
  host_.reset();
  dir_.reset();
  session_.reset();
}

void ConsoleWindowTest::opensAsConsoleOfARunningServer() {
  {
    // No server yet: the window is the server.
    InDirectory here(dir_->path());
    // Checked in its own block, so the working directory is restored before zembd is started.
    QCOMPARE(ChooseWindowRole().kind, WindowRole::kServer);
  }
  auto zembd = StartZembd("zembd.out");
  QVERIFY2(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds), zembd->Output().c_str());
  // One answered request before the console opens, so the log already holds lines for its backlog.
  SendRequest(1);
  QVERIFY(Answered(1));

  InDirectory here(dir_->path());
  std::unique_ptr<TfrmMain> window = OpenConsole(zembd->pid());
  QVERIFY(window != nullptr);
  window->show();
  QVERIFY(window->IsConsole());
  // One window per session: a second one beside the console ends.
  QCOMPARE(ChooseWindowRole().kind, WindowRole::kNone);
  QCOMPARE(window->windowTitle(), QString("Servidor ZEMB V00.68"));
  QCOMPARE(window->objectName(), QString("frmMain"));
  QCoreApplication::sendPostedEvents();  // the lines queued to the list
  QVERIFY(window->lbmain->count() >= 1);
  // Row 0 is the console's own line naming the server's process id and directory; the server's log
  // lines come after it.
  QCOMPARE(window->lbmain->item(0)->text(),
           QString::fromStdString("Console do servidor ZEMB: processo " +
                                  std::to_string(zembd->pid()) + " em " + dir_->path() + ".") +
               QString::fromUtf8(" Fechar esta janela não encerra o servidor."));
  // What the server logged before: the end of its day's file.
  QVERIFY(IndexOf(window->lbmain, " Pedidos em andamento: at") > 0);
  QVERIFY(IndexOf(window->lbmain, "00000001.ENV encontrado") > 0);

  // A line it writes now, and its counts in the tray's tool tip.
  SendRequest(2);
  QVERIFY(Answered(2));
  // The window shows the line only after polling the log, so QTRY retries for up to kShowMs.
  QTRY_VERIFY_WITH_TIMEOUT(IndexOf(window->lbmain, "00000002") > 0, kShowMs);
  QTRY_VERIFY_WITH_TIMEOUT(
      window->tricon->toolTip().startsWith("ZEMB\n2 pedidos: 2 aprovados, 0 negados"), kShowMs);
  QVERIFY(NoMessageBox());

  // "Sair" ends the console only: the server goes on answering.
  QCOMPARE(RunEventLoop([&] { window->Sair1->trigger(); }, 10000), 0);
  // Destroying the window must leave the server running and answering.
  window.reset();
  QVERIFY(zembd->running());
  SendRequest(3);
  QVERIFY(Answered(3));
  QVERIFY(zembd->running());
}

void ConsoleWindowTest::showsTheServerStoppedAndStartedAgain() {
  auto first = StartZembd("first.out");
  QVERIFY2(first->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds), first->Output().c_str());
  InDirectory here(dir_->path());
  std::unique_ptr<TfrmMain> window = OpenConsole(first->pid());
  QVERIFY(window != nullptr);
  window->show();

  // WaitExit has a value only if the first server ended within kStartSeconds.
  first->Signal(SIGTERM);
  QVERIFY(first->WaitExit(kStartSeconds).has_value());
  const QString stopped = QString::fromStdString("*** Servidor ZEMB (processo " +
                                                 std::to_string(first->pid()) + ") parado");
  // The console's stop line names the stopped process id.
  QTRY_VERIFY_WITH_TIMEOUT(IndexOf(window->lbmain, stopped) > 0, kShowMs);
  // The server's own last line came before.
  const int ended = IndexOf(window->lbmain, "*** Servidor encerrado");
  QVERIFY(ended > 0);
  QVERIFY(ended < IndexOf(window->lbmain, stopped));
  QTRY_COMPARE_WITH_TIMEOUT(window->tricon->toolTip(), QString("ZEMB\nServidor parado"), kShowMs);

  // A second server in the same directory, which the console must take up without being reopened.
  auto second = StartZembd("second.out");
  QVERIFY2(second->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds), second->Output().c_str());
  const QString started =
      QString::fromStdString("Servidor ZEMB iniciado novamente: processo " +
                             std::to_string(second->pid()) + " em " + dir_->path());
  // The restart line comes from the console. LastIndexOf below finds the second server's own first
  // line, since the first server wrote the same text earlier.
  QTRY_VERIFY_WITH_TIMEOUT(IndexOf(window->lbmain, started) > 0, kShowMs);
  // Its first line follows the console's.
  QTRY_VERIFY_WITH_TIMEOUT(
      LastIndexOf(window->lbmain, " Pedidos em andamento: at") > IndexOf(window->lbmain, started),
      kShowMs);
  // Request 1 can be sent again because init gave this test fresh in and out directories.
  SendRequest(1);
  QVERIFY(Answered(1));
  QTRY_VERIFY_WITH_TIMEOUT(window->tricon->toolTip().startsWith("ZEMB\n1 pedidos: 1 aprovados"),
                           kShowMs);
  QVERIFY(NoMessageBox());
  // On failure, dumps all rows joined by | into the test log.
  if (QTest::currentTestFailed()) qWarning("%s", qPrintable(Lines(window->lbmain).join("|")));
}

}  // namespace zemb

// Runs the private slots in order, calling init before and cleanup after each test function.
QTEST_MAIN(zemb::ConsoleWindowTest)
#include "console_window_test.moc"
