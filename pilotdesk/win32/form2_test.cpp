// pilotdesk.exe and pilotdesk-peer.exe driven from another process: texts set
// with WM_SETTEXT, the date through the picker's own message, buttons pressed
// by posted messages, the controls' texts and the message box read back with
// WM_GETTEXT.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "pilotdesk/desk_samples_test.h"
#include "pilotdesk/win32/form2_ids.h"
#include "testing/win32_gui.h"

namespace zemb::pilotdesk {
namespace {

using zemb::testing::TextOf;
using zemb::testing::Utf8;
using zemb::testing::WaitUntil;
using zemb::testing::Win32Process;
using zemb::testing::Win32ProgramPath;

const std::wstring kExchange = L"c:\\temp\\quorvel\\";
const std::wstring kRequest = kExchange + L"INTPOS.001";
const std::wstring kAnswer = kExchange + L"INTPOS.002";

bool Exists(const std::wstring& path) { return zemb::testing::FileExistsW(path); }

// The user's short date format for the test, as under a Brazilian locale;
// the old one comes back at the end.
class ShortDateFormat {
 public:
  explicit ShortDateFormat(const wchar_t* format) {
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, old_, 80);
    SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, format);
  }
  ~ShortDateFormat() { SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, old_); }

 private:
  wchar_t old_[80] = {};
};

class DeskWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryW(L"c:\\temp", nullptr);
    CreateDirectoryW(kExchange.c_str(), nullptr);
    DeleteFileW(kRequest.c_str());
    DeleteFileW(kAnswer.c_str());
    desk_ = std::make_unique<Win32Process>(Win32ProgramPath(L"pilotdesk"), L"", work_.path());
    ASSERT_TRUE(desk_->started()) << "pilotdesk.exe not built";
    ASSERT_TRUE(WaitUntil([&] {
      auto windows = zemb::testing::TopWindows(desk_->id(), kForm2Class);
      form_ = windows.empty() ? nullptr : windows[0];
      return form_ != nullptr;
    }));
    EXPECT_EQ(TextOf(form_), L"Form2");
  }
  void TearDown() override {
    if (form_) PostMessageW(form_, WM_CLOSE, 0, 0);
    if (desk_) {
      EXPECT_EQ(desk_->Wait(30000), 0u);
    }
    DeleteFileW(kRequest.c_str());
    DeleteFileW(kAnswer.c_str());
  }

  HWND Control(int id) const { return GetDlgItem(form_, id); }
  void Type(int id, const char* text) {
    const std::wstring wide(text, text + strlen(text));  // ASCII
    SendMessageW(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  // The picker's message carries a pointer: the date goes into the other
  // process's memory first.
  void SetDate(int year, int month, int day) {
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(year);
    date.wMonth = static_cast<WORD>(month);
    date.wDay = static_cast<WORD>(day);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, desk_->id());
    ASSERT_NE(process, nullptr);
    void* remote = VirtualAllocEx(process, nullptr, sizeof date, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(remote, nullptr);
    WriteProcessMemory(process, remote, &date, sizeof date, nullptr);
    EXPECT_TRUE(SendMessageW(Control(kEdtData), DTM_SETSYSTEMTIME, GDT_VALID,
                             reinterpret_cast<LPARAM>(remote)));
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
  }
  void Press(int button) { PostMessageW(Control(button), BM_CLICK, 0, 0); }
  // The message box pilotdesk shows, if any.
  HWND MessageBoxWindow() const {
    auto boxes = zemb::testing::TopWindows(desk_->id(), L"#32770");
    return boxes.empty() ? nullptr : boxes[0];
  }
  // The text of the message box once it is up, its controls made.
  std::wstring WaitForMessageBoxText(HWND* box) const {
    std::wstring text;
    WaitUntil(
        [&] {
          *box = MessageBoxWindow();
          HWND label = *box ? GetDlgItem(*box, 0xFFFF) : nullptr;
          text = label ? TextOf(label) : L"";
          return !text.empty();
        },
        30000);
    return text;
  }

  // Set before pilotdesk starts, which may read it once.
  ShortDateFormat brazilian_{L"dd/MM/yyyy"};
  zemb::testing::Win32TempDir work_;
  std::unique_ptr<Win32Process> desk_;
  HWND form_ = nullptr;
};

// The same inputs give the same request file as the Linux client's (the
// shared sample), and the scratch file is gone afterwards.
TEST_F(DeskWindowTest, RequestIsByteIdenticalToTheLinuxClients) {
  const testing::SampleInputs in;
  Type(kEdtCnpj, in.cnpj);
  Type(kEdtUsuario, in.usuario);
  Type(kEdtSenha, in.senha);
  Type(kEdtCartao, in.cartao);
  Type(kEdtAutorizacao, in.autorizacao);
  SetDate(in.year, in.month, in.day);
  Press(kButton1);

  ASSERT_TRUE(WaitUntil([] { return Exists(kRequest); }));
  EXPECT_EQ(zemb::testing::ReadFileBytes(kRequest), testing::kSampleRetrievalRequest);
  EXPECT_FALSE(Exists(work_ / L"temp.txt"));
  // Nothing else was left in the exchange directory.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((kExchange + L"*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  int files = 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(files, 1);
}

// The peer answers a retrieval; the first page shows it.
TEST_F(DeskWindowTest, PeerAnswerIsShownOnTheFirstPage) {
  Win32Process peer(Win32ProgramPath(L"pilotdesk-peer"), L"--once");
  ASSERT_TRUE(peer.started()) << "pilotdesk-peer.exe not built";
  Type(kEdtAutorizacao, "24680");
  Press(kButton1);
  EXPECT_EQ(peer.Wait(60000), 0u);
  EXPECT_FALSE(Exists(kRequest));  // taken by the peer
  ASSERT_TRUE(WaitUntil([&] { return !TextOf(Control(kMemo1)).empty(); }));
  const std::string memo = Utf8(TextOf(Control(kMemo1)));
  EXPECT_NE(memo.find("AutorizacaoID: 24680\r\n"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Pre\u00E7o Unit: 10.50"), std::string::npos) << memo;
  EXPECT_NE(memo.find("-------------------- RECEITAS -----------------------"),
            std::string::npos);
  EXPECT_EQ(TextOf(Control(kMemo2)), L"");
  EXPECT_TRUE(Exists(kAnswer));  // a displayed answer stays in place
}

// An operator message: the box shows it while the answer file is still
// there; the file is deleted once the box is closed.
TEST_F(DeskWindowTest, OperatorMessageBoxThenTheAnswerIsDeleted) {
  Win32Process peer(Win32ProgramPath(L"pilotdesk-peer"),
                    L"--once --message \"Cart\u00E3o bloqueado\"");
  ASSERT_TRUE(peer.started());
  Press(kButton2);
  EXPECT_EQ(peer.Wait(60000), 0u);

  HWND box = nullptr;
  EXPECT_EQ(WaitForMessageBoxText(&box), L"Cart\u00E3o bloqueado");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(TextOf(box), kMessageBoxTitle);
  EXPECT_TRUE(Exists(kAnswer));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitUntil([] { return !Exists(kAnswer); }));
  EXPECT_EQ(MessageBoxWindow(), nullptr);
  EXPECT_EQ(TextOf(Control(kMemo1)) + TextOf(Control(kMemo2)), L"");
}

// A scratch file that cannot be written: the system's message in an error
// box, nothing sent.
TEST_F(DeskWindowTest, UnsavableScratchFileIsReported) {
  ASSERT_TRUE(CreateDirectoryW((work_ / L"temp.txt").c_str(), nullptr));
  Press(kButton1);
  HWND box = nullptr;
  const std::string text = Utf8(WaitForMessageBoxText(&box));
  ASSERT_NE(box, nullptr);
  EXPECT_NE(text.find("Cannot create file"), std::string::npos) << text;
  EXPECT_NE(text.find("temp.txt"), std::string::npos) << text;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitUntil([&] { return MessageBoxWindow() == nullptr; }));
  EXPECT_FALSE(Exists(kRequest));
}

}  // namespace
}  // namespace zemb::pilotdesk
