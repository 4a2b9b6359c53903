// zembd.exe as the program of a Windows service: --install-service registers
// the service with its failure actions and the event source "zembd", whose
// messages come from zembd.exe's own message table; --check-service reports
// them; --remove-service takes both away; the server writes its events there.
// Windows only (under Wine in the build). Wine 8 keeps no failure actions
// (ChangeServiceConfig2W accepts them and stores nothing, refuses the
// failure-actions flag, and QueryServiceConfig2W knows neither level) and
// reads no event back (ReadEventLogW: ERROR_HANDLE_EOF; ReportEventW only
// traces the insertion strings on Wine's "eventlog" channel): there the
// tests expect Wine's answers, so that a Wine that does more shows.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testing/program_paths.h"
#include "testing/run_program.h"
#include "testing/test_support.h"
#include "testing/windows_paths.h"

namespace zemb {
namespace {

constexpr wchar_t kSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\zembd";

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // ASCII paths of the build
}

// The service's registration as the service manager holds it.
struct Service {
  bool exists = false;
  DWORD failure_actions_error = 0;  // 0: read
  SERVICE_FAILURE_ACTIONSW actions{};
  std::vector<SC_ACTION> list;
  DWORD flag_error = 0;
  BOOL flag = FALSE;
};

Service ReadService() {
  Service service;
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return service;
  SC_HANDLE handle = ::OpenServiceW(manager, L"zembd", SERVICE_QUERY_CONFIG);
  service.exists = handle != nullptr;
  if (handle != nullptr) {
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    if (::QueryServiceConfig2W(handle, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &needed)) {
      service.actions = *reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
      service.list.assign(service.actions.lpsaActions,
                          service.actions.lpsaActions + service.actions.cActions);
    } else {
      service.failure_actions_error = ::GetLastError();
    }
    if (::QueryServiceConfig2W(handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &needed)) {
      service.flag = reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())
                         ->fFailureActionsOnNonCrashFailures;
    } else {
      service.flag_error = ::GetLastError();
    }
    ::CloseServiceHandle(handle);
  }
  ::CloseServiceHandle(manager);
  return service;
}

// A value of the event source's key; empty when there is none.
std::wstring SourceText(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSourceKey, name,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                     &size) != ERROR_SUCCESS) {
    return L"";
  }
  return value;
}

DWORD SourceNumber(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSourceKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
    return 0xFFFFFFFF;
  }
  return value;
}

class ZembdWindowsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::Exists(zembd_)) << "zembd was not built: " << zembd_;
  }

  // zembd.exe's run, its console's CR LF read as LF.
  testing::ProgramRun Zembd(std::vector<std::string> args,
                            const testing::RunOptions& options = {}) {
    args.insert(args.begin(), zembd_);
    testing::ProgramRun run = testing::RunProgram(args, options);
    for (std::string* text : {&run.out, &run.err}) {
      text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    }
    return run;
  }

  const std::string zembd_ = testing::ProgramPathOf("zembd");
};

TEST_F(ZembdWindowsServiceTest,
       InstallSetsTheFailureActionsAndTheEventSourceAndRemoveTakesThemAway) {
  // Only this test installs the service: the others run beside it.
  Zembd({"--remove-service"});  // a leftover of an interrupted run
  struct Removal {
    std::function<void()> remove;
    ~Removal() { remove(); }
  } removal{[this] { Zembd({"--remove-service"}); }};
  const testing::ProgramRun install = Zembd({"--install-service"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const Service service = ReadService();
  ASSERT_TRUE(service.exists);
  if (UnderWine()) {
    EXPECT_EQ(service.failure_actions_error, static_cast<DWORD>(ERROR_INVALID_LEVEL));
    EXPECT_EQ(service.flag_error, static_cast<DWORD>(ERROR_INVALID_LEVEL));
    EXPECT_NE(install.err.find("zembd: warning: ChangeServiceConfig2 (failure actions flag) "
                               "failed (error 124): a stop with an exit status other than 0 "
                               "is not restarted"),
              std::string::npos)
        << install.err;
  } else {
    ASSERT_EQ(service.failure_actions_error, 0u);
    EXPECT_EQ(service.actions.dwResetPeriod, 86400u);
    struct Expected {
      SC_ACTION_TYPE type;
      DWORD delay_ms;
    };
    const std::vector<Expected> expected = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 30000}};
    ASSERT_EQ(service.list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(service.list[i].Type, expected[i].type) << "action " << i;
      EXPECT_EQ(service.list[i].Delay, expected[i].delay_ms) << "action " << i;
    }
    EXPECT_EQ(service.flag_error, 0u);
    EXPECT_TRUE(service.flag);
    EXPECT_EQ(install.err, "");
  }
  // The event source: zembd.exe itself holds the messages.
  EXPECT_EQ(SourceText(L"EventMessageFile"), Wide(testing::WindowsPathOf(zembd_)));
  EXPECT_EQ(
      SourceNumber(L"TypesSupported"),
      static_cast<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));

  // --check-service says what is there, and that Wine keeps no failure actions.
  const testing::ProgramRun check = Zembd({"--check-service"});
  EXPECT_NE(check.out.find("start: on demand\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("account: NT SERVICE\\zembd\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("event source zembd: " + testing::WindowsPathOf(zembd_) + "\n"),
            std::string::npos)
      << check.out;
  if (UnderWine()) {
    EXPECT_EQ(check.exit_code, 1) << check.out;
    EXPECT_NE(check.out.find("failure actions: unknown (QueryServiceConfig2 (failure actions) "
                             "failed (error 124))\n"),
              std::string::npos)
        << check.out;
  } else {
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_NE(check.out.find("failure actions: restart after 5 s, restart after 30 s, restart "
                             "after 30 s; reset after 86400 s; also on an exit status other "
                             "than 0\n"),
              std::string::npos)
        << check.out;
  }

  const testing::ProgramRun remove = Zembd({"--remove-service"});
  EXPECT_EQ(remove.exit_code, 0) << remove.err;
  EXPECT_FALSE(ReadService().exists);
  EXPECT_EQ(SourceText(L"EventMessageFile"), L"");
  HKEY key = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  if (key != nullptr) ::RegCloseKey(key);

  const testing::ProgramRun missing = Zembd({"--check-service"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "service zembd: not installed\n");
}

// Every message of the table, formatted as the Event Viewer does: from
// zembd.exe loaded as a data file, with the event's insertion strings.
TEST_F(ZembdWindowsServiceTest, MessagesAreFormattedFromTheProgramsMessageTable) {
  HMODULE module = ::LoadLibraryExW(Wide(testing::WindowsPathOf(zembd_)).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << ::GetLastError();
  struct Case {
    DWORD id;
    std::vector<std::wstring> texts;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {0x40000001,
       {L"1.2.3", L"C:\\ProgramData\\zemb"},
       L"Servidor ZEMB iniciado: vers\u00E3o 1.2.3, diret\u00F3rio de trabalho "
       L"C:\\ProgramData\\zemb"},
      {0x40000002, {L"3"}, L"Servidor ZEMB encerrado: 3 pedido(s) conclu\u00EDdo(s)"},
      {0xC0000003,
       {L"*** Nenhuma 'url' especificada!!!"},
       L"Falha do servidor, que termina: *** Nenhuma 'url' especificada!!!"},
      {0x80000004,
       {L"zemb.ini: no host address; mantidas as configura\u00E7\u00F5es em uso"},
       L"Configura\u00E7\u00F5es recusadas: zemb.ini: no host address; mantidas as "
       L"configura\u00E7\u00F5es em uso"},
      {0x80000005, {L"C:\\zemb\\out\\"}, L"Respostas aguardam espa\u00E7o em C:\\zemb\\out\\"},
      {0x40000006, {L"C:\\zemb\\out\\"}, L"Grava\u00E7\u00E3o retomada em C:\\zemb\\out\\"},
      {0x80000007,
       {L"10.0.0.1:5000, 10.0.0.2:5000", L"2"},
       L"Sem conex\u00E3o com 10.0.0.1:5000, 10.0.0.2:5000 h\u00E1 2 minuto(s)"},
      {0x40000008, {L"10.0.0.1:5000"}, L"Conex\u00E3o restabelecida com 10.0.0.1:5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<DWORD_PTR> arguments;
    for (const std::wstring& text : c.texts) {
      arguments.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
    }
    wchar_t* formatted = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                             FORMAT_MESSAGE_ALLOCATE_BUFFER,
                         module, c.id, 0, reinterpret_cast<wchar_t*>(&formatted), 0,
                         reinterpret_cast<va_list*>(arguments.data()));
    ASSERT_NE(length, 0u) << ::GetLastError();
    EXPECT_EQ(std::wstring(formatted, length), c.expected);
    ::LocalFree(formatted);
  }
  // No message beyond the table's.
  wchar_t buffer[64];
  EXPECT_EQ(::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                             0x40000009, 0, buffer, 64, nullptr),
            0u);
  ::FreeLibrary(module);
}

// The events reach the system: a server-level failure (settings without a
// host) is written as an error with its text. Wine keeps no record to read
// back (ReadEventLogW: ERROR_HANDLE_EOF); what it traces of ReportEventW on
// its "eventlog" channel goes to the Linux side's standard error, where
// testing/windows/end_to_end.py reads it.
TEST_F(ZembdWindowsServiceTest, AServerLevelFailureIsWrittenToTheEventLogAsAnError) {
  testing::TempDir work;
  testing::WriteFile(work / "zemb.ini", "[Diretorios]\r\nEntrada=in\r\nSaida=out\r\n");
  testing::RunOptions options;
  options.cwd = work.path();
  options.seconds = 60;
  const testing::ProgramRun run = Zembd({}, options);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  HANDLE log = ::OpenEventLogW(nullptr, L"Application");
  ASSERT_NE(log, nullptr);
  std::vector<BYTE> buffer(64 * 1024);
  DWORD read = 0;
  DWORD needed = 0;
  if (UnderWine()) {
    EXPECT_FALSE(::ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
                                 buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    ::CloseEventLog(log);
    return;
  }
  // The newest record of the Application log from source zembd.
  bool found = false;
  while (!found &&
         ::ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed)) {
    for (DWORD at = 0; at < read && !found;) {
      const auto* entry = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
      const auto* source = reinterpret_cast<const wchar_t*>(entry + 1);
      if (std::wstring(source) == L"zembd") {
        found = true;
        EXPECT_EQ(entry->EventID, 0xC0000003u);
        EXPECT_EQ(entry->EventType, EVENTLOG_ERROR_TYPE);
        const auto* text = reinterpret_cast<const wchar_t*>(reinterpret_cast<const BYTE*>(entry) +
                                                            entry->StringOffset);
        EXPECT_EQ(std::wstring(text), L"*** Nenhuma 'url' especificada!!!");
      }
      at += entry->Length;
    }
  }
  ::CloseEventLog(log);
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zemb

#endif  // _WIN32
