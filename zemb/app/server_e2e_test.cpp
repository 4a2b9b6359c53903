// The server in-process (ServerMain on its own thread) against zemb-hostsim
// on the loopback interface, through real request and answer files in a
// temporary directory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/child_process.h"
#include "testing/establishment_fixture.h"
#include "testing/sample_requests.h"
#include "testing/small_file_system.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/app/server_thread.h"
#include "zemb/catalogue/pack_request.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/request_journal.h"
#include "zemb/platform/socket.h"
#include "zemb/model/field_map.h"

namespace zemb {
namespace {

using testing::HostSimulator;
using testing::WaitFor;
using Line = testing::SampleLine;  // field, occurrence, value

// Request numbers are zero-padded to this width, so Number(31) is "00000031", the stem of the
// request and answer file names.
constexpr int kWidth = 8;
constexpr char kEstablishmentId[] = "12345678";
constexpr char kPaddedId[] = "123456000000000";
constexpr double kAnswerSeconds = 60;  // generous: only bounds a broken run

// The exact texts the server puts in field 030 when the connection fails and when no answer is
// received; the tests compare them whole.
constexpr char kNoConnection[] = "00 *ZEMB* Erro na comunica\xE7\xE3o(Conex\xE3o)";
constexpr char kNoAnswer[] = "02 *ZEMB* Erro na comunica\xE7\xE3o(Recebimento)";

std::string Number(long long n) {
  char text[32];
  // The width comes from kWidth through "*". A number with more digits is not cut, so its file
  // name is longer than eight characters.
  std::snprintf(text, sizeof text, "%0*lld", kWidth, n);
  return text;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    // High nibble first and upper case, so byte 0x1F gives "1F". Comparisons with host.Requests()
    // depend on both sides using this form.
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

const TransactionDef& Row(int code) {
  int row = FindTransaction(code);
  EXPECT_GE(row, 0) << code;
  // A code not in the catalogue fails the test but still returns row 0, so the caller never
  // indexes out of range.
  return TransactionCatalogue[row < 0 ? 0 : row];
}

std::string EstablishmentBytes() { return testing::EstablishmentBytes(kEstablishmentId); }

// A port on 127.0.0.1 that refuses connections while the returned socket
// lives: bound, so no one else gets it, but not listening.
platform::Socket RefusingPort(int* port) {
  platform::Socket socket = platform::Socket::CreateTcp();
  // Port 0 in the address lets the system pick a free port, which getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  *port = 0;
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    *port = ntohs(address.sin_port);
  }
  return socket;
}

// Every field the point of sale sends for `row` (two repetitions of a
// group), without the fields the server adds itself (901, 902, 910 up).
std::vector<Line> CompleteRequest(const TransactionDef& row, long long n) {
  // Two group repetitions only when the request layout has a group, none otherwise.
  return testing::CompleteRequestLines(row, row.request_layout.HasGroup() ? 2 : 0, n, false);
}

// `lines` with the value of field `field` replaced (or added before 999).
std::vector<Line> With(std::vector<Line> lines, int field, const std::string& value) {
  for (auto& [f, o, text] : lines) {
    if (f == field) {
      text = value;
      return lines;
    }
  }
  // Inserted before the last line, which in these request lists is the 999-999 terminator.
  lines.insert(lines.end() - 1, Line{field, 0, value});
  return lines;
}

// The record the host must receive for `request`: the request with the
// establishment identifiers and the row's constants, packed by its layout.
std::string ExpectedRecordHex(const TransactionDef& row, const std::vector<Line>& request) {
  FieldMap map;
  // The request's own fields are added first, the server-added ones after. SortByKey then puts
  // them in field order before packing.
  for (const auto& [f, o, text] : request) map.AddText(f, o, text);
  map.AddText(901, 0, kEstablishmentId);
  if (row.establishment_count == 2) map.AddText(902, 0, kPaddedId);
  for (int j = 0; j < row.const_count; ++j) map.AddText(910 + j, 0, row.const_values[j]);
  map.SortByKey();
  // The buffer is sized to the layout's maximum; PackRequest returns the used length, and only
  // that many bytes are turned into hex.
  std::vector<uint8_t> record(static_cast<size_t>(row.request_layout.MaxLength()), 0);
  int32_t length = PackRequest(map, record.data(), record.size(), row.request_layout);
  return Hex(record.data(), static_cast<size_t>(length));
}

const std::string* FindField(const std::vector<Line>& lines, int field) {
  for (const auto& [f, o, text] : lines) {
    if (f == field) return &text;
  }
  return nullptr;
}

// The value of `field`, or "(absent)".
std::string ValueOf(const std::vector<Line>& lines, int field) {
  const std::string* value = FindField(lines, field);
  return value ? *value : "(absent)";
}

struct Settings {
  // Index k of a group becomes key "url" for k = 0 and "url<k>" after that, in section [End<g>].
  std::vector<std::string> hosts[3];  // [End0] to [End2]
  int ports[3] = {0, 0, 0};
  // Written as TOutCnf; SilentHostTimesOut sets 1 and expects the log line "recv TimeOut = 1s".
  int tout_cnf = 10;
  std::string extra;  // more sections
};

// The card transactions' group ([End2]) on 127.0.0.1:`port`.
Settings CardGroupOn(int port) {
  Settings settings;
  settings.hosts[2] = {"127.0.0.1"};
  settings.ports[2] = port;
  return settings;
}

// One server with its own directories, settings, establishment file and
// window list; the loop runs until the object goes away.
class ServerUnderTest {
 public:
  ServerUnderTest() {
    for (const char* sub : {"in", "out", "log", "estab"}) {
      // The directories must exist before Start writes settings that point at them.
      std::filesystem::create_directory(dir_ / sub);
    }
    testing::WriteFile(Estab(), EstablishmentBytes());
  }

  ~ServerUnderTest() { Stop(); }

  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string Estab() const { return dir_ / "estab/est.bin"; }
  const std::string& root() const { return dir_.path(); }
  testing::WindowLines& window() { return window_; }

  // `drain`: a stop drains as zembd's does, waiting `stop_answers_ms` at
  // most for room for the answers kept.
  void Start(const Settings& s, bool drain = false, uint32_t stop_answers_ms = 60000) {
    // The settings use CRLF line ends.
    std::string ini = "[Tempos]\r\nTOutIni=10\r\nTOutCnf=" + std::to_string(s.tout_cnf) +
                      "\r\nTOutCnx=2\r\n[Diretorios]\r\nEntrada=" + Path("in") +
                      "\r\nSaida=" + Path("out") + "\r\nErrlog=" + Path("log") +
                      "\r\nTamNomeArq=8\r\n[Deleta]\r\nLog=1\r\n";
    for (int g = 0; g < 3; ++g) {
      // A group with no hosts gets no [End] section at all, which is how
      // SettingsWithoutUrlEndTheServer gets a file with no url.
      if (s.hosts[g].empty()) continue;
      ini += "[End" + std::to_string(g) + "]\r\n";
      for (size_t k = 0; k < s.hosts[g].size(); ++k) {
        ini += (k == 0 ? std::string("url") : "url" + std::to_string(k)) + "=" + s.hosts[g][k] +
               "\r\n";
      }
      ini += "Port=" + std::to_string(s.ports[g]) + "\r\n";
    }
    // All three [PEstab] entries name the same establishment file written by the constructor.
    ini += "[PEstab]\r\npar0=" + Estab() + "\r\npar1=" + Estab() + "\r\npar2=" + Estab() + "\r\n";
    ini += s.extra;
    testing::WriteFile(Path("zemb.ini"), ini);

    ServerOptions options;
    options.settings_path = Path("zemb.ini");
    // Zero start delay and a short fatal delay keep each test quick; the server polls stop_
    // through options.stop.
    options.start_delay_ms = 0;
    options.fatal_delay_ms = 100;
    options.stop = &stop_;
    options.drain_on_stop = drain;
    options.stop_answers_ms = stop_answers_ms;
    // The lambda captures this, so the thread must be joined before the members go away; the
    // destructor's Stop does that.
    thread_ = std::thread([this, options] {
      ServerMain(options);
      // Set however ServerMain returns, by a stop or by a fatal error such as settings with no
      // url.
      ended_ = true;
    });
  }

  bool ended() const { return ended_; }

  // Lets the workers finish (their sweep removes every claimed file), then
  // stops the loop.
  void Stop() {
    if (!thread_.joinable()) return;
    // Waits up to 15 seconds for the sweep; the stop happens even if claimed files are still
    // there.
    WaitFor([&] { return ClaimedFiles() == 0; }, 15);
    StopNow();
  }
  // Stops the loop at once.
  void StopNow() {
    if (!thread_.joinable()) return;
    // Only after stop_ is set can join return, since ServerMain runs until it sees the flag or
    // fails.
    stop_ = true;
    thread_.join();
  }

  // Writes request <n> as a whole: under a temporary name, then renamed.
  void Send(long long n, const std::vector<Line>& lines) {
    std::string text;
    char line[512];
    for (const auto& [f, o, value] : lines) {
      // Field 3, occurrence 0, value "100" gives "003-000 = 100" followed by CRLF.
      std::snprintf(line, sizeof line, "%03d-%03d = %s\r\n", f, o, value.c_str());
      text += line;
    }
    const std::string name = Path("in/" + Number(n));
    testing::WriteFile(name + ".tmp", text);
    // The server only sees a .ENV name once the file is complete, because the rename comes after
    // the whole text is written.
    std::filesystem::rename(name + ".tmp", name + ".ENV");
  }

  // The lines of response file <n>, once it is there.
  std::optional<std::vector<Line>> Answer(long long n, double seconds = kAnswerSeconds) {
    const std::string path = Path("out/" + Number(n) + ".rsp");
    // Returns nothing if the file does not appear within `seconds`.
    if (!WaitFor([&] { return testing::Exists(path); }, seconds)) return std::nullopt;
    std::vector<Line> lines;
    std::string text = testing::ReadFile(path);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // Characters 0 to 2 hold the field, 4 to 6 the occurrence, 7 to 9 " = ", and the value
      // follows. Any other line records a failure, but parsing goes on.
      if (line.size() >= 10 && line.compare(7, 3, " = ") == 0) {
        lines.emplace_back(std::stoi(line.substr(0, 3)), std::stoi(line.substr(4, 3)),
                           line.substr(10));
      } else {
        ADD_FAILURE() << "bad response line '" << line << "' in " << path;
      }
      // For a last line without CRLF, end is text.size(), so start passes the size and the loop
      // ends.
      start = end + 2;
    }
    return lines;
  }

  bool Has(const std::string& name) const { return testing::Exists(Path(name)); }

  // Waits until request <n> is finished: claimed, and its file swept.
  bool Finished(long long n, double seconds = kAnswerSeconds) const {
    // A claimed request still has a .log file until the sweep removes it; finished means neither
    // .ENV nor .log is left.
    return WaitFor(
        [&] { return !Has("in/" + Number(n) + ".ENV") && !Has("in/" + Number(n) + ".log"); },
        seconds);
  }

  // Window lines that contain `text`.
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : window_.lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  int ClaimedFiles() const {
    int count = 0;
    // Counts requests not yet claimed (.ENV) and claimed but not swept (.log); Stop waits for
    // zero.
    for (const auto& entry : std::filesystem::directory_iterator(Path("in"))) {
      std::string ext = entry.path().extension().string();
      if (ext == ".log" || ext == ".ENV") ++count;
    }
    return count;
  }

  testing::TempDir dir_;
  testing::WindowLines window_;
  // Atomic because the server thread reads stop_ and writes ended_ while the test thread touches
  // them.
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Declares the path variable and asserts it is not empty, so a test returns at once when the
// simulator binary is missing.
#define REQUIRE_HOSTSIM(program)                                   \
  const std::string program = testing::BinaryPath("zemb-hostsim"); \
  ASSERT_FALSE(program.empty()) << "zemb-hostsim not built"

// Every transaction of the catalogue, sent at once, answered with `code`.
void RoundTripOfEveryTransaction(const std::string& code) {
  // Only "00" counts as approved; any other code is checked as a decline.
  const bool approved = code == "00";
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  HostSimulator host(program, server.root(), {"--code", code});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings;
  // All three groups point at the one simulator, so every transaction reaches it whatever its
  // group.
  for (int g = 0; g < 3; ++g) {
    settings.hosts[g] = {"127.0.0.1"};
    settings.ports[g] = host.port();
  }
  server.Start(settings);

  std::map<int, std::vector<Line>> requests;
  // Every request is written before any answer is read, so they are all in flight together;
  // request i gets number i + 1.
  for (int i = 0; i < kTransactionCount; ++i) {
    const TransactionDef& row = TransactionCatalogue[i];
    requests[i] = CompleteRequest(row, i + 1);
    server.Send(i + 1, requests[i]);
  }

  for (int i = 0; i < kTransactionCount; ++i) {
    const TransactionDef& row = TransactionCatalogue[i];
    SCOPED_TRACE("transaction " + std::to_string(row.transaction_code));
    std::optional<std::vector<Line>> answer = server.Answer(i + 1);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(server.Has("out/" + Number(i + 1) + ".sta"));
    ASSERT_GE(answer->size(), 4u);
    // The answer starts with the command word (000) and the request number (001) and ends with
    // 999-999.
    EXPECT_EQ(answer->front(), Line(0, 0, row.command_word));
    EXPECT_EQ((*answer)[1], Line(1, 0, Number(i + 1)));
    EXPECT_EQ(answer->back(), Line(999, 999, ""));
    EXPECT_EQ(ValueOf(*answer, 9), code);

    // The answer class decides which fields come back.
    std::set<int> fields;
    for (const auto& [f, o, text] : *answer) fields.insert(f);
    const RecordLayout& layout = row.response_layout;
    // Entries 0, 1 and the last are skipped, being checked above. Presence 1 means only approved
    // answers carry the field and -1 only declined ones. Any other value means both: when
    // approved, a field with presence 1 or 0 is expected, one with -1 is not.
    for (int e = 2; e < layout.entry_count - 1; ++e) {
      const FieldDef& def = layout.entries[e];
      const bool expected = approved ? def.presence != -1 : def.presence != 1;
      EXPECT_EQ(fields.count(def.field_number), expected ? 1u : 0u) << "field " << def.field_number;
    }
    const std::string* text = FindField(*answer, 30);
    if (!approved && text != nullptr) {
      EXPECT_EQ(text->rfind("TRANSACAO NEGADA", 0), 0u) << *text;
    }
    const std::string* authorisation = FindField(*answer, 12);
    ASSERT_NE(authorisation, nullptr);
    EXPECT_EQ(authorisation->size(), 6u);
    // The authorisation is six characters, and "000000" exactly when declined.
    EXPECT_EQ(*authorisation == "000000", !approved) << *authorisation;
    // The host repeats the request's 003 where both layouts carry it.
    const std::string* amount = FindField(*answer, 3);
    if (amount != nullptr && FindField(requests[i], 3) != nullptr) {
      EXPECT_EQ(*amount, "000000000030");
    }
  }

  // The bytes the host received, one message per transaction.
  std::map<int, std::string> received;
  for (const std::string& hex : host.Requests()) {
    // A message starting with "00" is taken to carry the 40-byte prefix, 80 hex characters; the
    // transaction code is the header's third byte, at hex offset header + 4.
    const size_t header = hex.rfind("00", 0) == 0 ? 80 : 0;  // 40 zero bytes first
    ASSERT_GE(hex.size(), header + 16);
    const int code_byte = std::stoi(hex.substr(header + 4, 2), nullptr, 16);
    // Each code byte must come once; a second message for one code would overwrite the first.
    EXPECT_EQ(received.count(code_byte), 0u) << "two messages of " << code_byte;
    received[code_byte] = hex;
  }
  ASSERT_EQ(received.size(), static_cast<size_t>(kTransactionCount));
  for (int i = 0; i < kTransactionCount; ++i) {
    const TransactionDef& row = TransactionCatalogue[i];
    SCOPED_TRACE("transaction " + std::to_string(row.transaction_code));
    // Only the low byte of the transaction code is sent, so the lookup masks it the same way.
    const std::string& hex = received[row.transaction_code & 0xFF];
    const std::string record = ExpectedRecordHex(row, requests[i]);
    // The expected layout is: prefix_length zero bytes, an 8-byte header (16 hex characters), then
    // the packed record.
    const size_t prefix = static_cast<size_t>(row.prefix_length) * 2;
    const size_t n = record.size() / 2;
    ASSERT_EQ(hex.size(), prefix + 16 + record.size());
    EXPECT_EQ(hex.substr(0, prefix), std::string(prefix, '0'));
    // The header's fifth byte is the message counter, which differs per message, so it is copied
    // from what was received.
    const std::string counter = hex.substr(prefix + 8, 2);
    // The header is: kind, 1, code, 0xFF for transaction 20 or 0x44 otherwise, counter, record
    // length low then high byte, and 0. For 31, "0A011F44..4E0000" gives a 0x4E = 78-byte record,
    // so 8 + 78 = 86 bytes.
    const std::string expected_header =
        Hex(std::vector<uint8_t>{static_cast<uint8_t>(row.header_kind), 1,
                                 static_cast<uint8_t>(row.transaction_code),
                                 row.transaction_code == 20 ? uint8_t{0xFF} : uint8_t{0x44}}
                .data(),
            4) +
        counter +
        Hex(std::vector<uint8_t>{static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), 0}
                .data(),
            3);
    EXPECT_EQ(hex.substr(prefix, 16), expected_header);
    EXPECT_EQ(hex.substr(prefix + 16), record);
  }
  // The catalogue's own figures for three of them.
  EXPECT_EQ(received[31].size(), 86u * 2);
  // The counter at hex 8 and 9 is left out of the comparison.
  EXPECT_EQ(received[31].substr(0, 8) + received[31].substr(10, 6),
            "0A011F44"
            "4E0000");
  EXPECT_EQ(received[14].size(), 93u * 2);
  // For 14, a 40-byte prefix, 8 header bytes and a 0x2D = 45-byte record make 93 bytes.
  EXPECT_EQ(received[14].substr(0, 96),
            std::string(80, '0') + "03010E44" + received[14].substr(88, 2) + "2D0000");
  // The fourth header byte of transaction 20 is 0xFF instead of 0x44, at hex offset 6 since it has
  // no prefix.
  EXPECT_EQ(received[20].substr(6, 2), "FF");
}

TEST(ServerEndToEnd, EveryTransactionApproved) { RoundTripOfEveryTransaction("00"); }

TEST(ServerEndToEnd, EveryTransactionDeclined) { RoundTripOfEveryTransaction("05"); }

TEST(ServerEndToEnd, NegativeAnswers) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  HostSimulator host(program, server.root());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  std::string tampered = EstablishmentBytes();
  // One bit flipped at byte 100 gives a file the server reports as altered (request 12).
  tampered[100] ^= 1;
  testing::WriteFile(server.Path("estab/tampered.bin"), tampered);

  Settings settings;
  settings.hosts[0] = {"127.0.0.1"};  // transaction 14: nobody listens there
  // Group 0 uses the bound but not listening port; `refusing` has to live to the end of the test
  // to keep it that way.
  platform::Socket refusing = RefusingPort(&settings.ports[0]);
  ASSERT_GT(settings.ports[0], 0);
  for (int g = 1; g < 3; ++g) {
    settings.hosts[g] = {"127.0.0.1"};
    settings.ports[g] = host.port();
  }
  // [par2] maps arq3 to the altered file. Requests 12 and 5 send 383 = 3 and 383 = 5, and with 5
  // the server reports "Par2", "arq5" as missing.
  settings.extra = "[par2]\r\narq3=" + server.Path("estab/tampered.bin") + "\r\n";
  server.Start(settings);

  auto r14 = [](long long n) { return CompleteRequest(Row(14), n); };
  auto r31 = [](long long n) { return CompleteRequest(Row(31), n); };
  const std::string invalid383 = "*ZEMB* Campo [383-000 = 10] invalido";
  const std::string percent = "*ZEMB* Campo [000-000 = C%sR%nT] invalido";
  struct Case {
    long long n;
    std::vector<Line> request;
    std::vector<Line> expected;  // empty: only the field checks below
    int field;                   // a field whose value is checked, or -1
    std::string value;
  };
  // clang-format off
  const std::vector<Line> answer14 = {
      {0, 0, "CHQ"},  {1, 0, Number(3)},     {3, 0, "123456789012345"}, {9, 0, "85"},
      {12, 0, ""},    {13, 0, ""},           {22, 0, ""},                {23, 0, ""},
      {30, 0, invalid383}, {32, 0, ""},      {370, 0, ""},               {999, 999, ""}};
  // Request 1 has an invalid 011, and request 2 has none, which the message shows as "00". Request
  // 3 sends a 19-digit 003, which comes back as its first 15 digits beside the 383 message.
  // Request 9 puts printf conversions in the command word.
  Case cases[] = {
      {1, {{0, 0, "CRT"}, {1, 0, "1"}, {3, 0, "100"}, {11, 0, "99"}, {999, 999, ""}},
       {{0, 0, "???"}, {1, 0, Number(1)}, {30, 0, "*ZEMB* Campo [011-000 = 99] invalido"},
        {999, 999, ""}}, -1, ""},
      {2, {{0, 0, "CRT"}, {1, 0, "2"}, {3, 0, "100"}, {98, 0, "X"}, {999, 999, ""}},
       {{0, 0, "???"}, {1, 0, Number(2)}, {30, 0, "*ZEMB* Campo [011-000 = 00] invalido"},
        {999, 999, ""}}, -1, ""},
      {3, With(With(r14(3), 383, "10"), 3, "1234567890123456789"), answer14, -1, ""},
      {4, With(r31(4), 383, "-1"), {}, 30, "*ZEMB* Campo [383-000 = -1] invalido"},
      {5, With(r31(5), 383, "5"), {}, 30, "*ZEMB* Faltando 'Par2', 'arq5'"},
      {6, r14(6), {}, 30, kNoConnection},
      {9, With(r31(9), 0, "C%sR%nT"), {}, 30, percent},
      {10, With(CompleteRequest(Row(59), 10), 383, "10"), {}, 9, "85"},
      {11, With(CompleteRequest(Row(20), 11), 383, "10"), {}, 30, invalid383},
      {12, With(r31(12), 383, "3"), {}, 30,
       "*ZEMB* Arquivo de Estabelecimento Adulterado"},
  };  // clang-format on

  for (const Case& c : cases) server.Send(c.n, c.request);
  // Requests 7 and 8 are outside the table: 7 uses the lower-case command "atv", and 8 has three
  // lines only.
  server.Send(7, {{0, 0, "atv"}, {1, 0, "7"}, {3, 0, "1"}, {11, 0, "31"}, {999, 999, ""}});
  server.Send(8, {{0, 0, "CRT"}, {1, 0, "8"}, {999, 999, ""}});

  for (const Case& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.n));
    std::optional<std::vector<Line>> answer = server.Answer(c.n);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(server.Has("out/" + Number(c.n) + ".sta"));
    if (!c.expected.empty()) {
      EXPECT_EQ(*answer, c.expected);
    }
    if (c.field >= 0) {
      EXPECT_EQ(ValueOf(*answer, c.field), c.value);
      // Every refused case with a checked field also answers 009 = 85.
      EXPECT_EQ(ValueOf(*answer, 9), "85");
    }
  }
  // 59 has no 030: the message reaches only the log.
  std::vector<Line> answer59 = *server.Answer(10);
  EXPECT_EQ(FindField(answer59, 30), nullptr);
  EXPECT_EQ(FindField(answer59, 3), nullptr);
  // The 383 = 10 message is logged for requests 3, 10 and 11.
  EXPECT_EQ(server.LogLines(invalid383).size(), 3u);
  // 20: the fields of approved answers only are left out.
  std::vector<Line> answer20 = *server.Answer(11);
  // Request 11 is a refused 20: the fields 100 to 120 are absent and 371 is present.
  for (int f = 100; f <= 120; ++f) EXPECT_EQ(FindField(answer20, f), nullptr) << f;
  EXPECT_NE(FindField(answer20, 371), nullptr);
  // The "%" of the request value is logged unchanged too.
  EXPECT_EQ(server.LogLines(percent).size(), 1u);
  // The unreachable host: its failed attempt, then the message.
  EXPECT_EQ(server.LogLines("127.0.0.1, connect Error").size(), 1u);
  EXPECT_EQ(server.LogLines(kNoConnection).size(), 1u);

  // ATV: the status file only. Three lines: nothing, and the file is swept.
  ASSERT_TRUE(server.Finished(7));
  EXPECT_TRUE(server.Has("out/" + Number(7) + ".sta"));
  EXPECT_FALSE(server.Has("out/" + Number(7) + ".rsp"));
  // The three-line request 8 gets neither a status file nor a response.
  ASSERT_TRUE(server.Finished(8));
  EXPECT_FALSE(server.Has("out/" + Number(8) + ".sta"));
  EXPECT_FALSE(server.Has("out/" + Number(8) + ".rsp"));

  // Every request was refused before any connection was made.
  EXPECT_EQ(host.Requests().size(), 0u);
}

TEST(ServerEndToEnd, FailoverMovesTheCurrentAddress) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  HostSimulator host(program, server.root(), {"--bind", "127.0.0.1"});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings;
  // 127.0.0.2 is loopback too, but the simulator listens on 127.0.0.1 only.
  settings.hosts[2] = {"127.0.0.2", "127.0.0.1"};
  settings.ports[2] = host.port();
  server.Start(settings);

  // Each connect error line yields the text before its first comma, after leading blanks and
  // newlines: the host that failed.
  auto attempts = [&] {
    std::vector<std::string> hosts;
    for (const std::string& line : server.window().lines()) {
      if (line.find(", connect Error") != std::string::npos ||
          line.find(", Timeout connect Error") != std::string::npos) {
        const size_t start = line.find_first_not_of(" \n");
        hosts.push_back(line.substr(start, line.find(',') - start));
      }
    }
    return hosts;
  };
  // "<009>|<030>" of the answer to request <n>.
  auto send = [&](long long n) -> std::string {
    server.Send(n, CompleteRequest(Row(31), n));
    std::optional<std::vector<Line>> answer = server.Answer(n);
    if (!answer) return "no answer";
    return ValueOf(*answer, 9) + "|" + ValueOf(*answer, 30);
  };

  // The first address fails once; the second answers, and stays current.
  EXPECT_EQ(send(1), "00|(absent)");
  EXPECT_EQ(attempts(), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(send(2), "00|(absent)");
  EXPECT_EQ(attempts(), std::vector<std::string>{"127.0.0.2"});

  // Both fail: the second is tried first, and the index comes back to it.
  host.process().Kill();
  EXPECT_EQ(send(3), "85|" + std::string(kNoConnection));
  EXPECT_EQ(attempts(), (std::vector<std::string>{"127.0.0.2", "127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(send(4), "85|" + std::string(kNoConnection));
  EXPECT_EQ(attempts(), (std::vector<std::string>{"127.0.0.2", "127.0.0.1", "127.0.0.2",
                                                  "127.0.0.1", "127.0.0.2"}));
}

TEST(ServerEndToEnd, SilentHostTimesOut) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  HostSimulator host(program, server.root(), {"--mode", "silent"});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings = CardGroupOn(host.port());
  // One second to wait for the answer: the host receives the one message (one request seen) but
  // never replies.
  settings.tout_cnf = 1;
  server.Start(settings);

  server.Send(1, CompleteRequest(Row(31), 1));
  std::optional<std::vector<Line>> answer = server.Answer(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ValueOf(*answer, 9), "85");
  EXPECT_EQ(ValueOf(*answer, 30), kNoAnswer);
  EXPECT_EQ(server.LogLines("recv TimeOut = 1s, Len = 0").size(), 1u);
  EXPECT_EQ(host.Requests().size(), 1u);
}

TEST(ServerEndToEnd, ManyRequestsInFlightAreAllAnswered) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  HostSimulator host(program, server.root());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings = CardGroupOn(host.port());
  server.Start(settings);

  constexpr int kRequests = 40;
  for (int n = 1; n <= kRequests; ++n) {
    // Odd numbers send row 31 and even ones row 121, so both kinds are in flight together.
    server.Send(n, CompleteRequest(Row(n % 2 ? 31 : 121), n));
  }
  for (int n = 1; n <= kRequests; ++n) {
    SCOPED_TRACE(n);
    std::optional<std::vector<Line>> answer = server.Answer(n);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], Line(1, 0, Number(n)));
    EXPECT_EQ(ValueOf(*answer, 9), "00");
  }
  // The sweep leaves no processed request behind.
  for (int n = 1; n <= kRequests; ++n) EXPECT_TRUE(server.Finished(n)) << n;

  // Each message took its own counter value.
  std::set<std::string> counters;
  // The counter byte at hex 8 has to be different in all 40 messages.
  for (const std::string& hex : host.Requests()) counters.insert(hex.substr(8, 2));
  EXPECT_EQ(counters.size(), static_cast<size_t>(kRequests));
}

TEST(ServerEndToEnd, HostTextsCannotAddLinesToTheAnswer) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  // The text carries CRLF escapes that would forge a 009 line and a terminator. The answer keeps
  // one 009 and one 999, and the CR and LF arrive as spaces ("NEGADA  009").
  HostSimulator host(program, server.root(),
                     {"--code", "05", "--text", "NEGADA\\r\\n009-000 = 00\\r\\n999-999 = "});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings;
  for (int g = 0; g < 3; ++g) {
    settings.hosts[g] = {"127.0.0.1"};
    settings.ports[g] = host.port();
  }
  server.Start(settings);

  server.Send(1, CompleteRequest(Row(31), 1));
  std::optional<std::vector<Line>> answer = server.Answer(1);
  ASSERT_TRUE(answer);
  int codes = 0;
  int ends = 0;
  for (const auto& [f, o, text] : *answer) {
    codes += f == 9;
    ends += f == 999;
  }
  EXPECT_EQ(codes, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(ValueOf(*answer, 9), "05");
  EXPECT_EQ(ValueOf(*answer, 30).rfind("NEGADA  009-000 = 00  999-999 = ", 0), 0u)
      << ValueOf(*answer, 30);
  EXPECT_EQ(answer->back(), Line(999, 999, ""));
}

TEST(ServerEndToEnd, FullOutputDirectoryLosesNoRequest) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  // A 64 KB file system mounted over the output directory, which the test can fill and free.
  testing::SmallFileSystem out(server.Path("out"), "64k");
  ASSERT_TRUE(out.mounted()) << out.error();
  const std::string hold = server.Path("hold");
  // While the hold file exists, the host receives requests but keeps its answers back; the steps
  // below rely on that.
  testing::WriteFile(hold, "");
  HostSimulator host(program, server.root(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings = CardGroupOn(host.port());
  settings.tout_cnf = 60;
  server.Start(settings);
  const std::string full = std::string(": disco cheio");

  // No room for an answer: nothing is claimed, nothing sent, and that is
  // said once.
  out.Fill();
  for (int n = 1; n <= 3; ++n) server.Send(n, CompleteRequest(Row(31), n));
  const std::string low = "*** Espa\xE7o insuficiente em " + server.Path("out/") + ": 0 KB livres";
  ASSERT_TRUE(WaitFor([&] { return server.LogLines(low).size() >= 1; }, 30));
  // Three seconds of further polling must not repeat the low-room message.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(server.LogLines(low).size(), 1u);
  // " encontrado" marks a claimed request; none is logged while there is no room.
  EXPECT_EQ(server.LogLines(" encontrado").size(), 0u);
  EXPECT_EQ(host.Requests().size(), 0u);
  // Nothing but the filler.
  auto only_filler = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(server.Path("out"))) {
      if (entry.path().filename() != "filler") return false;
    }
    return true;
  };
  // Any partial output the server began is removed, leaving only the filler.
  EXPECT_TRUE(WaitFor(only_filler, 5));
  std::filesystem::remove(hold);
  out.Free();
  EXPECT_TRUE(WaitFor(
      [&] {
        return server.LogLines("Grava\xE7\xE3o retomada em " + server.Path("out/")).size() == 1;
      },
      30));
  for (int n = 1; n <= 3; ++n) {
    std::optional<std::vector<Line>> answer = server.Answer(n);
    ASSERT_TRUE(answer) << n;
    EXPECT_EQ(ValueOf(*answer, 9), "00");
  }
  EXPECT_EQ(host.Requests().size(), 3u);

  // Room for the status, none left for the response: the answer is kept
  // (journaled, its request file kept from the sweep) and written later.
  testing::WriteFile(hold, "");
  server.Send(4, CompleteRequest(Row(31), 4));
  ASSERT_TRUE(WaitFor([&] { return host.Requests().size() == 4; }, 30));
  ASSERT_TRUE(server.Has("out/" + Number(4) + ".sta"));
  out.Fill();
  std::filesystem::remove(hold);
  const std::string pending = "*** Resposta pendente: " + server.Path("out/") + Number(4) + ".rsp";
  ASSERT_TRUE(WaitFor([&] { return server.LogLines(pending).size() == 1; }, 30));
  EXPECT_FALSE(server.Has("out/" + Number(4) + ".rsp"));
  // The request's .log stays in the input directory until the kept answer is written.
  EXPECT_TRUE(server.Has("in/" + Number(4) + ".log"));
  std::map<std::string, JournalRecord> records;
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(server.Path("zemb-journal"), records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.begin()->second.state, JournalRecord::kAnswered);
  // Retried without a busy loop and logged once.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // " disco cheio" is logged once though the write is retried for two seconds.
  EXPECT_EQ(server.LogLines(full).size(), 1u);
  out.Free();
  std::optional<std::vector<Line>> answer = server.Answer(4);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ValueOf(*answer, 9), "00");
  EXPECT_TRUE(server.Finished(4));
  EXPECT_TRUE(WaitFor(
      [&] {
        // The journal is empty again once the kept answer is written.
        return RequestJournal::ReadOpenRecords(server.Path("zemb-journal"), records) &&
               records.empty();
      },
      5));
  EXPECT_EQ(host.Requests().size(), 4u);
}

// Index of the first window line (from `from`) containing `text`; the
// number of lines when there is none.
size_t FirstLine(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
  // Returns lines.size() when no line from `from` on contains `text`.
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return lines.size();
}

// Answers that wait for room in a full output directory get the room back
// before any request is claimed for it: no status file of a new request
// appears before every waiting answer is in place.
TEST(ServerEndToEnd, RoomComingBackGoesToTheWaitingAnswersFirst) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  // Room to claim 200 requests: each counts three pages while in flight
  // (ClaimsForRoom), beside the status pages already placed, and the
  // reserve.
  testing::SmallFileSystem out(server.Path("out"), "4m");
  ASSERT_TRUE(out.mounted()) << out.error();
  const std::string hold = server.Path("hold");
  testing::WriteFile(hold, "");
  HostSimulator host(program, server.root(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings = CardGroupOn(host.port());
  settings.tout_cnf = 60;
  server.Start(settings);

  // With 200 held answers and a full disk, 200 answers wait for room at once.
  constexpr int kWaiting = 200;
  for (int n = 1; n <= kWaiting; ++n) server.Send(n, CompleteRequest(Row(31), n));
  ASSERT_TRUE(WaitFor([&] { return host.Requests().size() == kWaiting; }, 30));
  out.Fill();
  std::filesystem::remove(hold);
  ASSERT_TRUE(
      WaitFor([&] { return server.LogLines("*** Resposta pendente: ").size() == kWaiting; }, 30));

  // New requests wait in the input directory meanwhile, unclaimed.
  constexpr int kNew = 20;
  constexpr int kFirstNew = 1001;
  for (int n = kFirstNew; n < kFirstNew + kNew; ++n) server.Send(n, CompleteRequest(Row(31), n));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // After three seconds the new requests are still .ENV files, never claimed.
  for (int n = kFirstNew; n < kFirstNew + kNew; ++n) {
    EXPECT_TRUE(server.Has("in/" + Number(n) + ".ENV")) << n;
  }
  // Only the 200 waiting requests were claimed.
  EXPECT_EQ(server.LogLines(" encontrado").size(), static_cast<size_t>(kWaiting));

  out.Free();
  std::vector<int> numbers;
  for (int n = 1; n <= kWaiting; ++n) numbers.push_back(n);
  for (int n = kFirstNew; n < kFirstNew + kNew; ++n) numbers.push_back(n);
  for (int n : numbers) {
    SCOPED_TRACE(n);
    std::optional<std::vector<Line>> answer = server.Answer(n);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ValueOf(*answer, 9), "00");
  }
  const std::vector<std::string> lines = server.window().lines();
  size_t last_waiting = 0;
  for (int n = 1; n <= kWaiting; ++n) {
    // "renomeado como" marks an answer put in place; last_waiting is the latest such line of the
    // waiting 200.
    const size_t placed =
        FirstLine(lines, "renomeado como " + server.Path("out/") + Number(n) + ".rsp");
    ASSERT_LT(placed, lines.size()) << n;
    last_waiting = std::max(last_waiting, placed);
  }
  for (int n = kFirstNew; n < kFirstNew + kNew; ++n) {
    // A new request's status file and claim must both come after every waiting answer is placed.
    EXPECT_GT(FirstLine(lines, Number(n) + ".sta"), last_waiting) << n;
    EXPECT_GT(FirstLine(lines, Number(n) + ".ENV encontrado"), last_waiting) << n;
  }
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kWaiting + kNew));
}

// A stop waits a while for room for the answers kept; one still without
// room is logged with its request number and the host's answer code, and
// the journal keeps it answered, for the next start to write.
TEST(ServerEndToEnd, AnswerStillWithoutRoomAtAStopIsLoggedAndKept) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  testing::SmallFileSystem out(server.Path("out"), "64k");
  ASSERT_TRUE(out.mounted()) << out.error();
  const std::string hold = server.Path("hold");
  testing::WriteFile(hold, "");
  HostSimulator host(program, server.root(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings = CardGroupOn(host.port());
  settings.tout_cnf = 60;
  // The stop drains, waiting at most 1.5 seconds for room for the kept answers.
  server.Start(settings, true, 1500);

  for (int n = 1; n <= 2; ++n) server.Send(n, CompleteRequest(Row(31), n));
  ASSERT_TRUE(WaitFor([&] { return host.Requests().size() == 2; }, 30));
  out.Fill();
  std::filesystem::remove(hold);
  ASSERT_TRUE(WaitFor([&] { return server.LogLines("*** Resposta pendente: ").size() == 2; }, 30));
  // Stops without waiting for the claimed files, while both answers still lack room.
  server.StopNow();

  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(server
                  .LogLines("*** Resposta n\xE3o gravada: pedido " + Number(n) +
                            ", c\xF3"
                            "digo 00 (guardada no di\xE1rio de pedidos)")
                  .size(),
              1u)
        << n;
    EXPECT_FALSE(server.Has("out/" + Number(n) + ".rsp"));
  }
  std::map<std::string, JournalRecord> records;
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(server.Path("zemb-journal"), records));
  ASSERT_EQ(records.size(), 2u);
  for (const auto& [id, record] : records) {
    EXPECT_EQ(record.state, JournalRecord::kAnswered);
    // The journal keeps the full response text with the host's 009 = 00 line.
    EXPECT_NE(record.response.find("\r\n009-000 = 00\r\n"), std::string::npos) << record.response;
  }
}

TEST(ServerEndToEnd, MissingOutputDirectoryLosesNoRequest) {
  REQUIRE_HOSTSIM(program);
  ServerUnderTest server;
  HostSimulator host(program, server.root());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  Settings settings = CardGroupOn(host.port());
  // The output directory is removed before the start, so the request is handed back instead of
  // answered.
  std::filesystem::remove(server.Path("out"));
  server.Start(settings);

  server.Send(1, CompleteRequest(Row(31), 1));
  ASSERT_TRUE(WaitFor([&] { return server.LogLines("*** Pedido devolvido: ").size() >= 1; }, 30));
  EXPECT_EQ(server.LogLines(": diret\xF3rio inexistente").size(), 1u);
  // Once the directory exists again, the request returned earlier is answered, with one message to
  // the host.
  std::filesystem::create_directory(server.Path("out"));
  std::optional<std::vector<Line>> answer = server.Answer(1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ValueOf(*answer, 9), "00");
  EXPECT_EQ(host.Requests().size(), 1u);
  EXPECT_TRUE(server.Finished(1));
}

TEST(ServerEndToEnd, SettingsWithoutUrlEndTheServer) {
  ServerUnderTest server;
  // Default Settings list no host, so no [End] section and no url: the server ends without being
  // stopped.
  server.Start(Settings());
  EXPECT_TRUE(WaitFor([&] { return server.ended(); }, 20));
  EXPECT_EQ(server.LogLines("\n*** Nenhuma 'url' especificada!!!").size(), 1u);
}

}  // namespace
}  // namespace zemb
