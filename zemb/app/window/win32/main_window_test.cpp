// zemb.exe and its preview driven from another process, as a second copy or
// the tray would: the window found with FindWindowA, its list box read with
// LB_GETCOUNT/LB_GETTEXT, the tray icon asked for, menu commands posted.
#include "zemb/app/window/win32/main_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/win32_gui.h"
#include "zemb/platform/single_instance.h"

namespace zemb {
namespace {

using testing::Win32Process;
using testing::WaitUntil;

HWND FindServerWindow() { return FindWindowA("TfrmMain", "Servidor ZEMB V00.68"); }

// The list box's lines, read as another process would.
std::vector<std::wstring> ListLines(HWND window) {
  HWND list = GetDlgItem(window, kLbmainId);
  std::vector<std::wstring> lines;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    line.resize(static_cast<size_t>(
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
    lines.push_back(line);
  }
  return lines;
}

// Whether the window's tray icon is there: only an existing icon can be
// modified.
bool TrayIconShown(HWND window) {
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
}

class ZembWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FindServerWindow(), nullptr) << "a zemb window is open"; }

  // Starts `program` in an empty working directory (no zemb.ini) and waits
  // for its window.
  HWND Start(const wchar_t* program) {
    process_ = std::make_unique<Win32Process>(testing::Win32ProgramPath(program), L"", work_.path());
    EXPECT_TRUE(process_->started()) << "cannot start " << testing::Utf8(program);
    HWND window = nullptr;
    WaitUntil([&] { return (window = FindServerWindow()) != nullptr; });
    EXPECT_NE(window, nullptr);
    if (window) {
      EXPECT_EQ(testing::WindowProcess(window), process_->id());
    }
    return window;
  }

  testing::Win32TempDir work_;
  std::unique_ptr<Win32Process> process_;
};

TEST_F(ZembWindowTest, OneCopyWithListTrayMinimisingAndMenu) {
  HWND window = Start(L"zemb");
  ASSERT_NE(window, nullptr);

  // A second copy finds the window and ends at once with exit code 0.
  Win32Process second(testing::Win32ProgramPath(L"zemb"), L"", work_.path());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Wait(30000), 0u);
  EXPECT_EQ(FindServerWindow(), window);

  EXPECT_TRUE(WaitUntil([&] { return TrayIconShown(window); }));
  // About a second after start it hides into the tray; a click on the icon
  // opens it again.
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }));
  EXPECT_TRUE(TrayIconShown(window));
  PostMessageW(window, kTrayMessage, kTrayIconId, WM_LBUTTONUP);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(window) && !IsIconic(window); }));

  // The server's lines: its title, then (no settings file) a server-level
  // failure ("***").
  auto failure_shown = [&] {
    for (const std::wstring& line : ListLines(window)) {
      if (line.find(L"***") != std::wstring::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil(failure_shown));
  EXPECT_EQ(ListLines(window)[0], L"Servidor ZEMB V00.68");

  // "&Sair" ends the program at once, tray icon and all.
  PostMessageW(window, WM_COMMAND, kSair1, 0);
  EXPECT_EQ(process_->Wait(30000), 0u);
  EXPECT_EQ(FindServerWindow(), nullptr);
  EXPECT_FALSE(TrayIconShown(window));
}

// A server without a window (zembd.exe, the service) holds the lock of the
// working directory: zemb.exe starts no second server, says why in a message
// box and ends with 1 once it is closed.
TEST_F(ZembWindowTest, RefusesBesideAServerHoldingTheLock) {
  auto lock = platform::SingleInstanceLock::Acquire(testing::Utf8(work_.path()));
  ASSERT_NE(lock, nullptr);
  Win32Process zemb(testing::Win32ProgramPath(L"zemb"), L"", work_.path());
  ASSERT_TRUE(zemb.started());
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] { return (box = FindWindowW(L"#32770", L"Servidor ZEMB V00.68")) != nullptr; }));
  wchar_t text[512] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message box's text
  EXPECT_NE(std::wstring(text).find(L"another server already serves this working directory"),
            std::wstring::npos);
  EXPECT_NE(std::wstring(text).find(L"zemb.lock"), std::wstring::npos);
  EXPECT_EQ(FindServerWindow(), nullptr);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(zemb.Wait(30000), 1u);
}

// No settings: the server thread ends about 12 s after start (2 s, the
// failure, 10 s), and Timer1 then closes the program.
TEST_F(ZembWindowTest, Timer1ClosesTheProgramAfterTheServerEnded) {
  HWND window = Start(L"zemb");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(process_->Wait(8000), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(process_->Wait(60000), 0u);
  EXPECT_EQ(FindServerWindow(), nullptr);
}

TEST_F(ZembWindowTest, PreviewShowsWindows1252TextsAndClosesFromTheTrayMenu) {
  HWND window = Start(L"zemb-window-preview");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ListLines(window).size() >= 5; }));
  const std::vector<std::wstring> lines = ListLines(window);
  EXPECT_EQ(lines[0], L"Servidor ZEMB V00.68");
  EXPECT_EQ(lines[3], L" 02 *ZEMB* Erro na comunica\u00E7\u00E3o(Recebimento)");
  EXPECT_TRUE(IsWindowVisible(window));  // the preview stays on screen

  // Centred, with a client area of 649 x 465 (at 96 dots per inch).
  RECT client;
  GetClientRect(window, &client);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(client.right, MulDiv(649, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(465, dpi, 96));

  PostMessageW(window, WM_COMMAND, kFecharZEMB, 0);  // "&Encerrar ZEMB"
  EXPECT_EQ(process_->Wait(30000), 0u);
}

}  // namespace
}  // namespace zemb
