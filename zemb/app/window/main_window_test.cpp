/*
 * Qt Test suite for TfrmMain. Each test builds a window around a ServerStub routine that blocks
 * until it is released, or around a routine that throws, and then checks the widgets, minimising
 * into the tray, the restore and exit paths, Timer1 closing the program once the server has ended,
 * line delivery from other threads, and the tray hint. RunEventLoop bounds each loop with a
 * fallback timer, so a missing exit shows up as kTimedOut rather than a hang. DeliverLines flushes
 * the posted ShowLines calls. Windows share the event log's window sink and the global
 * ServerCounters, so each test keeps one window at a time.
 */
#include "zemb/app/window/main_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zemb/core/event_log.h"
#include "zemb/core/server_counters.h"

namespace zemb {
namespace {

// Chosen apart from 0, the code every window exit uses, so a timeout cannot pass for a close.
constexpr int kTimedOut = 99;

// A server routine that runs until released. The routine's thread is
// detached, so the state it waits on is shared with it.
class ServerStub {
 public:
  ServerStub() : state_(std::make_shared<State>()) {}
  // Releasing on destruction lets the routine return after every test, even one that fails early.
  ~ServerStub() { Release(); }

  TThreadServer::Routine routine() const {
    // The lambda holds the State by shared_ptr, so the state outlives the stub if the thread is
    // still waiting when the stub is destroyed.
    return [state = state_] {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->running = true;
      state->changed.notify_all();
      // Waits with the predicate, so a Release that came before this point is still seen.
      state->changed.wait(lock, [&] { return state->released; });
    };
  }
  // Runs both explicitly and from the destructor; setting released a second time changes nothing.
  void Release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

// Runs the application's event loop until something ends it, or until
// `fallback_ms` have passed (result kTimedOut). `action` runs inside the loop.
int RunEventLoop(std::function<void()> action, int fallback_ms) {
  QTimer fallback;
  fallback.setSingleShot(true);
  // A single-shot fallback: if nothing else ends the loop within fallback_ms, exec returns
  // kTimedOut.
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(kTimedOut); });
  fallback.start(fallback_ms);
  // Posted with a zero delay, so the action runs once exec is running and its exit call reaches
  // the live loop; exit called before exec would be lost.
  if (action) QTimer::singleShot(0, std::move(action));
  return QCoreApplication::exec();
}

QStringList Lines(const QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// Handles the lines queued to the window's thread.
void DeliverLines() { QCoreApplication::sendPostedEvents(); }

}  // namespace

class TfrmMainTest : public QObject {
  Q_OBJECT

 private slots:
  // As in the program: only the window's own handlers end the loop.
  void initTestCase() { QGuiApplication::setQuitOnLastWindowClosed(false); }

  void showsTitleSizeAndTray();
  void menusCarryTheirTexts();
  void minimisesIntoTrayAfterStart_data();
  void minimisesIntoTrayAfterStart();
  void restoresFromTray_data();
  void restoresFromTray();
  void closingEndsEventLoop_data();
  void closingEndsEventLoop();
  void timer1ClosesOnceServerEnded();
  void serverFailureEndsServer();
  void linesKeepOrderAndTheLineLimit();
  void decodesWindows1252Lines();
  void linesAfterWindowGoneAreDropped();
  void trayHintShowsTheMainCounts();
};

void TfrmMainTest::showsTitleSizeAndTray() {
  ServerStub server;
  TfrmMain window(server.routine(), true);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  QCOMPARE(window.windowTitle(), QString("Servidor ZEMB V00.68"));
  QCOMPARE(window.centralWidget(), window.lbmain);
  // The list box fills the whole client area, so its size is the 649 x 465 the window is resized
  // to.
  QCOMPARE(window.lbmain->size(), QSize(649, 465));
  QCOMPARE(window.lbmain->count(), 0);
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Allows two pixels for rounding when the window is centred on the available area.
  QVERIFY((window.geometry().center() - screen.center()).manhattanLength() <= 2);
  if (QFontDatabase::families().contains("Tahoma")) {
    QCOMPARE(window.font().family(), QString("Tahoma"));
    QCOMPARE(window.font().pointSize(), 8);
  }

  // The plain title is the hint until a request has been claimed.
  QCOMPARE(window.tricon->toolTip(), QString("ZEMB"));
  QVERIFY(!window.tricon->icon().isNull());
  QVERIFY(!window.tricon->icon().pixmap(16, 16).isNull());
  QVERIFY(window.tricon->isVisible());
  QCOMPARE(window.tricon->contextMenu(), window.PopupMenu1);
  QVERIFY(window.Timer1->isActive());
  QCOMPARE(window.Timer1->interval(), 1000);
  QVERIFY(!window.ServerEnded());
}

void TfrmMainTest::menusCarryTheirTexts() {
  ServerStub server;
  TfrmMain window(server.routine(), true);

  QCOMPARE(window.menuBar(), window.MainMenu1);
  QList<QAction*> top = window.MainMenu1->actions();
  QCOMPARE(top.size(), 1);
  QCOMPARE(top[0], window.Arquivo1);
  QCOMPARE(window.Arquivo1->text(), QString("&Arquivo"));
  QVERIFY(window.Arquivo1->menu() != nullptr);
  QCOMPARE(window.Arquivo1->menu()->actions(), QList<QAction*>{window.Sair1});
  QCOMPARE(window.Sair1->text(), QString("&Sair"));

  QList<QAction*> popup = window.PopupMenu1->actions();
  QCOMPARE(popup, (QList<QAction*>{window.abrirZEMB, window.N1, window.FecharZEMB}));
  QCOMPARE(window.abrirZEMB->text(), QString("&Abrir janela ZEMB"));
  QVERIFY(window.abrirZEMB->font().bold());
  QCOMPARE(window.PopupMenu1->defaultAction(), window.abrirZEMB);
  QVERIFY(window.N1->isSeparator());
  QCOMPARE(window.FecharZEMB->text(), QString("&Encerrar ZEMB"));
  QVERIFY(!window.FecharZEMB->font().bold());
}

void TfrmMainTest::minimisesIntoTrayAfterStart_data() {
  QTest::addColumn<bool>("tray");
  QTest::newRow("tray: hidden, icon stays") << true;
  QTest::newRow("no tray: minimised in the task bar") << false;
}

void TfrmMainTest::minimisesIntoTrayAfterStart() {
  QFETCH(bool, tray);
  ServerStub server;
  TfrmMain window(server.routine(), tray);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(window.isVisible());
  QVERIFY(!window.isMinimized());
  QVERIFY(window.triconAnimation->isActive());
  QCOMPARE(window.triconAnimation->interval(), 1000);

  // The first triconAnimation tick comes after about a second; five seconds leave room for a slow
  // machine.
  QTRY_VERIFY_WITH_TIMEOUT(window.isMinimized(), 5000);
  QVERIFY(!window.triconAnimation->isActive());  // one tick only
  QCOMPARE(window.tricon->isVisible(), tray);
  if (tray) {
    QTRY_VERIFY(!window.isVisible());
  } else {
    // Gives the posted OnMinimize time to run, so the window is seen to stay visible rather than
    // just not hidden yet.
    QTest::qWait(100);  // the deferred handler has run
    QVERIFY(window.isVisible());
  }

  DeliverLines();
  const QString notice = QString::fromUtf8(
      "Bandeja do sistema indispon\u00EDvel: janela minimizada na barra de tarefas");
  // The notice is expected exactly when there is no notification area.
  QCOMPARE(Lines(window.lbmain).contains(notice), !tray);
}

void TfrmMainTest::restoresFromTray_data() {
  QTest::addColumn<bool>("fromMenu");
  QTest::newRow("tray icon click") << false;
  QTest::newRow("Abrir janela ZEMB") << true;
}

void TfrmMainTest::restoresFromTray() {
  QFETCH(bool, fromMenu);
  ServerStub server;
  TfrmMain window(server.routine(), true);
  window.show();
  window.triconAnimate();
  QTRY_VERIFY(!window.isVisible());

  if (fromMenu) {
    window.abrirZEMB->trigger();
  } else {
    // A Context activation must leave the window hidden; only Trigger restores it.
    emit window.tricon->activated(QSystemTrayIcon::Context);  // the menu, not a restore
    QTest::qWait(50);
    QVERIFY(!window.isVisible());
    emit window.tricon->activated(QSystemTrayIcon::Trigger);
  }
  QTRY_VERIFY(window.isVisible());
  QVERIFY(!window.isMinimized());

  // Minimised again by the operator, it goes back into the tray.
  window.showMinimized();
  QTRY_VERIFY(!window.isVisible());
}

void TfrmMainTest::closingEndsEventLoop_data() {
  QTest::addColumn<int>("path");
  QTest::newRow("Sair") << 0;
  QTest::newRow("Encerrar ZEMB") << 1;
  QTest::newRow("close button") << 2;
}

void TfrmMainTest::closingEndsEventLoop() {
  QFETCH(int, path);
  ServerStub server;  // still running: closing does not wait for it
  TfrmMain window(server.routine(), true);
  window.show();
  TfrmMain* w = &window;
  // Each path must end the loop with 0 well before the 10 s fallback.
  int rc = RunEventLoop(
      [w, path] {
        switch (path) {
          case 0:
            w->Sair1->trigger();
            break;
          case 1:
            w->FecharZEMB->trigger();
            break;
          default:
            w->close();
            break;
        }
      },
      10000);
  QCOMPARE(rc, 0);
  // The stub still blocks, which shows that exiting does not wait for the server thread.
  QVERIFY(!window.ServerEnded());
}

void TfrmMainTest::timer1ClosesOnceServerEnded() {
  ServerStub server;
  TfrmMain window(server.routine(), true);
  window.show();

  // Two ticks of Timer1 while the server runs leave the loop running.
  QCOMPARE(RunEventLoop(nullptr, 2500), kTimedOut);
  QVERIFY(!window.ServerEnded());

  // The routine returns, the thread ends and sets the ended flag; the next Timer1 tick then exits
  // with 0.
  server.Release();
  QTRY_VERIFY(window.ServerEnded());
  QCOMPARE(RunEventLoop(nullptr, 10000), 0);
}

void TfrmMainTest::serverFailureEndsServer() {
  // The exception ends the server like a normal return; its message is expected as a line in the
  // list.
  TfrmMain window([] { throw std::runtime_error("falha"); }, true);
  QTRY_VERIFY(window.ServerEnded());
  QCOMPARE(RunEventLoop(nullptr, 10000), 0);
  DeliverLines();
  QVERIFY(Lines(window.lbmain).contains("falha"));
}

void TfrmMainTest::linesKeepOrderAndTheLineLimit() {
  ServerStub server;
  TfrmMain window(server.routine(), true);

  // 128 lines from another thread fill the list in order (the rule itself is
  // OperatorLines', tested on its own).
  QStringList logged;
  // Exactly kMaxLines lines, so the list is full but not yet emptied. Joining the thread before
  // DeliverLines means all of them are queued first.
  for (int n = 0; n < TfrmMain::kMaxLines; ++n) logged << QString::number(n);
  std::thread([&logged] {
    for (const QString& line : logged) WindowLine(line.toLatin1().constData());
  }).join();
  DeliverLines();
  QCOMPARE(Lines(window.lbmain), logged);

  // The 129th empties the list, which then holds that line alone.
  std::thread([] { GravaLog("%s", "linha 129"); }).join();
  // GravaLog reaches the same sink as WindowLine; this 129th line meets a full list and clears it.
  DeliverLines();
  QCOMPARE(Lines(window.lbmain), QStringList{"linha 129"});
}

void TfrmMainTest::decodesWindows1252Lines() {
  ServerStub server;
  TfrmMain window(server.routine(), true);
  // The accented letters are given as Windows-1252 bytes and are expected to come back in their
  // UTF-8 form.
  std::thread([] { WindowLine("01 *ZEMB* Erro na comunica\xE7\xE3o(Envio)"); }).join();
  DeliverLines();
  QCOMPARE(Lines(window.lbmain),
           QStringList{QString::fromUtf8("01 *ZEMB* Erro na comunica\u00E7\u00E3o(Envio)")});
}

void TfrmMainTest::linesAfterWindowGoneAreDropped() {
  ServerStub server;
  auto window = std::make_unique<TfrmMain>(server.routine(), true);

  std::atomic<bool> stop{false};
  std::atomic<int> logged{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    // Three threads keep logging through the window's lifetime and its destruction, until stop is
    // set.
    loggers.emplace_back([&] {
      while (!stop.load()) {
        WindowLine("linha");
        logged.fetch_add(1);
      }
    });
  }
  QTRY_VERIFY(logged.load() > 1000);
  DeliverLines();
  QVERIFY(window->lbmain->count() > 0);

  // Destroyed with lines still queued and threads still logging.
  window.reset();
  // Taken after the reset; a thousand more lines logged after this point show that logging goes on
  // with no window attached.
  int after = logged.load();
  QTRY_VERIFY(logged.load() > after + 1000);
  stop.store(true);
  for (auto& thread : loggers) thread.join();
  // Flushes any ShowLines call that was posted for the destroyed window.
  DeliverLines();

  // A new window starts empty: nothing of the old one's queue reaches it.
  TfrmMain next(server.routine(), true);
  DeliverLines();
  // The new window's list stays empty, so no line queued for the old window was carried over.
  QCOMPARE(next.lbmain->count(), 0);
}

void TfrmMainTest::trayHintShowsTheMainCounts() {
  ServerStub server;
  TfrmMain window(server.routine(), true);
  // Called directly, before any counter changes, so the first hint needs no timer tick.
  window.UpdateTrayHint();
  QCOMPARE(window.tricon->toolTip(), QString("ZEMB"));  // nothing claimed yet

  ServerCounters& counters = ServerCounters::Global();
  // Four claims and three completions: one approved, one declined and one negative, which leaves 4
  // - 3 = 1 in progress, as the expected hint reads.
  for (int i = 0; i < 4; ++i) counters.RequestClaimed();
  counters.Approved(5, 0);
  counters.Declined(5, 0);
  counters.Negative(NegativeCause::kConnect, 5, 0);
  counters.RequestDone();
  counters.RequestDone();
  counters.RequestDone();
  // The hint follows the counts with the next tick of Timer1.
  QTRY_COMPARE_WITH_TIMEOUT(
      window.tricon->toolTip(),
      QString("ZEMB\n4 pedidos: 1 aprovados, 1 negados, 1 com erro, 1 em curso"), 3000);
  // Completes the fourth claimed request, so the global counters have no request in progress for
  // any later test.
  counters.RequestDone();
}

}  // namespace zemb

// Creates the application object that the windows, timers and event loops in these tests need.
QTEST_MAIN(zemb::TfrmMainTest)
#include "main_window_test.moc"
