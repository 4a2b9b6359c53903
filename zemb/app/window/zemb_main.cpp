// The server with its operator window.
#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "zemb/app/server_thread.h"
#include "zemb/app/window/main_window.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/platform/single_instance.h"

int main(int argc, char** argv) {
  // Held until the process ends; another zemb or zembd running: leave quietly.
  auto instance = zemb::platform::SingleInstanceLock::Acquire();
  if (!instance) return 0;

  zemb::BuildTransactionIndex();

  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // the window closes the program itself
  try {
    auto window = std::make_unique<zemb::TfrmMain>([] { zemb::ServerMain(); },
                                                   QSystemTrayIcon::isSystemTrayAvailable());
    window->show();
    app.exec();
    window.reset();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "ZEMB", QString::fromLocal8Bit(e.what()));
  }
  // The server thread and any workers are abandoned, not waited for: end the
  // process without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(0);
}
