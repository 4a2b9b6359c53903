// zemb.exe and its preview driven from another process, as a second copy or
// the tray would: the window found with FindWindowA, its list box read with
// LB_GETCOUNT/LB_GETTEXT, the tray icon asked for, menu commands posted.
#include "zemb/app/window/win32/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/establishment_fixture.h"
#include "testing/win32_gui.h"
#include "zemb/app/window/server_console.h"

namespace zemb {
namespace {

using testing::WaitUntil;
using testing::Win32Process;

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
    process_ =
        std::make_unique<Win32Process>(testing::Win32ProgramPath(program), L"", work_.path());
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

// Card request `n` (transaction 31) put into `in` at once.
void SendRequest(const std::wstring& in, int n) {
  wchar_t number[16];
  swprintf(number, 16, L"%08d", n);
  const std::filesystem::path name = std::filesystem::path(in) / number;
  const std::filesystem::path temporary = name.wstring() + L".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << "000-000 = CRT\r\n001-000 = " << n << "\r\n003-000 = 0015" << n
        << "\r\n011-000 = 31\r\n098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n";
  }
  std::filesystem::rename(temporary, std::filesystem::path(name.wstring() + L".ENV"));
}

bool MessageBoxShown() { return FindWindowW(L"#32770", L"Servidor ZEMB V00.68") != nullptr; }

// A server without a window (zembd.exe, the service as a rule) holds the
// working directory: zemb.exe opens as its console, without a message box,
// and closing it leaves the server serving.
TEST_F(ZembWindowTest, ConsoleOfTheServerHoldingTheDirectory) {
  const std::filesystem::path dir(work_.path());
  for (const char* sub : {"in", "out", "log"}) std::filesystem::create_directory(dir / sub);
  // Every host on a closed loopback port: each request gets a negative answer.
  std::string ini = "[Tempos]\r\nTOutIni=10\r\nTOutCnf=5\r\nTOutCnx=2\r\n[Diretorios]\r\nEntrada=" +
                    (dir / "in").string() + "\r\nSaida=" + (dir / "out").string() +
                    "\r\nErrlog=log\r\n";
  for (int g = 0; g < 3; ++g) {
    ini += "[End" + std::to_string(g) + "]\r\nurl=127.0.0.1\r\nPort=9\r\n";
  }
  const std::string est = (dir / "est.bin").string();
  std::ofstream(dir / "est.bin", std::ios::binary) << testing::EstablishmentBytes("12345678");
  ini += "[PEstab]\r\npar0=" + est + "\r\npar1=" + est + "\r\npar2=" + est + "\r\n";
  std::ofstream(dir / "zemb.ini", std::ios::binary) << ini;

  Win32Process zembd(testing::Win32ProgramPath(L"zembd"), L"", work_.path());
  ASSERT_TRUE(zembd.started()) << "cannot start zembd.exe";
  auto answered = [&](int n) {
    wchar_t name[32];
    swprintf(name, 32, L"out\\%08d.rsp", n);
    return WaitUntil([&] { return testing::FileExistsW(work_ / name); }, 60000);
  };
  ASSERT_TRUE(WaitUntil([&] { return testing::FileExistsW(work_ / L"zembd.status"); }, 60000));
  SendRequest(work_ / L"in", 1);
  ASSERT_TRUE(answered(1));

  HWND window = Start(L"zemb");
  ASSERT_NE(window, nullptr);
  const std::wstring first =
      L"Console do servidor ZEMB: processo " + std::to_wstring(zembd.id()) + L" em ";
  auto shows = [&](const std::wstring& text) {
    for (const std::wstring& line : ListLines(window)) {
      if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return !ListLines(window).empty(); }));
  const std::wstring line0 = ListLines(window)[0];
  EXPECT_EQ(line0.rfind(first, 0), 0u) << testing::Utf8(line0);
  EXPECT_NE(line0.find(L". Fechar esta janela n\u00E3o encerra o servidor."), std::wstring::npos)
      << testing::Utf8(line0);
  EXPECT_TRUE(shows(L"00000001.ENV encontrado"));
  // A line the server writes now.
  SendRequest(work_ / L"in", 2);
  ASSERT_TRUE(answered(2));
  EXPECT_TRUE(WaitUntil([&] { return shows(L"00000002.ENV encontrado"); }));
  EXPECT_TRUE(WaitUntil([&] { return TrayIconShown(window); }));
  EXPECT_FALSE(MessageBoxShown());

  // "&Sair" ends the console only.
  PostMessageW(window, WM_COMMAND, kSair1, 0);
  EXPECT_EQ(process_->Wait(30000), 0u);
  EXPECT_EQ(zembd.Wait(0), static_cast<DWORD>(STILL_ACTIVE));
  SendRequest(work_ / L"in", 3);
  EXPECT_TRUE(answered(3));

  // The tray's tool tip, read in this process: the server's counts.
  ServerConsole::Sources sources;
  sources.working_directory = testing::Utf8(work_.path());
  sources.status_files = {testing::Utf8(work_ / L"zembd.status")};
  TfrmMain* console = TfrmMain::Create(GetModuleHandleW(nullptr), nullptr,
                                       std::make_unique<ServerConsole>(sources));
  ASSERT_NE(console, nullptr);
  HWND own = console->hwnd();
  const bool counted = WaitUntil([&] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return console->TrayTip().find(L"3 pedidos: 0 aprovados, 0 negados, 3 com erro") !=
           std::wstring::npos;
  });
  EXPECT_TRUE(counted) << testing::Utf8(console->TrayTip());
  DestroyWindow(own);
  EXPECT_EQ(zembd.Wait(0), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_FALSE(MessageBoxShown());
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

// A view that counts its deletions and, when asked, refuses its window at
// WM_CREATE, as a window destroyed while being made (no display).
class CountedView {
 public:
  CountedView(int* deletions, bool refuse) : deletions_(deletions), refuse_(refuse) {}
  ~CountedView() { ++*deletions_; }
  CountedView(const CountedView&) = delete;
  CountedView& operator=(const CountedView&) = delete;

 private:
  template <typename View>
  friend LRESULT CALLBACK platform::ViewWindowProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) return refuse_ ? -1 : 0;
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }

  int* const deletions_;
  const bool refuse_;
  HWND hwnd_ = nullptr;
};

// Whoever ends up owning the view (the window, or nobody when no window is
// made), it is deleted exactly once: a window refused after WM_NCCREATE
// deletes it at WM_NCDESTROY and the caller must not delete it again.
TEST(ViewWindowTest, DeletesTheViewOnceWhereverItsWindowFails) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = platform::ViewWindowProc<CountedView>;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"CountedView";
  ASSERT_NE(RegisterClassExW(&window_class), 0);
  struct Case {
    const char* name;
    const wchar_t* class_name;
    bool refuse;
    bool made;
  };
  for (const Case& c : {Case{"made", L"CountedView", false, true},
                        Case{"refused at WM_CREATE", L"CountedView", true, false},
                        Case{"no such class", L"NoSuchViewClass", false, false}}) {
    SCOPED_TRACE(c.name);
    int deletions = 0;
    CountedView* view =
        platform::CreateViewWindow(std::make_unique<CountedView>(&deletions, c.refuse),
                                   c.class_name, L"view", WS_OVERLAPPEDWINDOW, nullptr, instance);
    EXPECT_EQ(view != nullptr, c.made);
    if (view != nullptr) {
      EXPECT_EQ(deletions, 0);
      HWND hwnd = FindWindowW(L"CountedView", L"view");
      ASSERT_NE(hwnd, nullptr);
      DestroyWindow(hwnd);
    }
    EXPECT_EQ(deletions, 1);
  }
  UnregisterClassW(L"CountedView", instance);
}

}  // namespace
}  // namespace zemb
