// Hostile names and texts through the real zembd: request file names, request
// values and host texts full of control bytes never add a line of their own
// to the daily log or the window's lines, an overlong line is cut with a mark
// and kept, and the message of field 030 carries blanks instead.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::ExitedWith;
using testing::HostSimulator;
using testing::Occurrences;

constexpr double kBoundSeconds = 60;  // only bounds a broken run

// The lines of `text` ended by `end`; what follows the last end is a line
// too (a fault: every line must be ended).
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find(end, start);
    if (at == std::string::npos) at = text.size();
    lines.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
}

bool HasControlByte(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsStamp(const std::string& line) {
  static const char kPattern[] = "dd:dd:dd.ddd ";
  if (line.size() < sizeof kPattern - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kPattern; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kPattern[i] == 'd' ? !digit : line[i] != kPattern[i]) return false;
  }
  return true;
}

std::string ValueOf(const std::string& answer, const std::string& key) {
  const size_t at = answer.find(key + " = ");
  if (at == std::string::npos) return "<missing " + key + ">";
  const size_t start = at + key.size() + 3;
  return answer.substr(start, answer.find("\r\n", start) - start);
}

class ZembdHostileTest : public testing::ZembdFixture {};

TEST_F(ZembdHostileTest, EveryEventIsOneLineWithoutControlBytes) {
  HostSimulator host(hostsim_, dir_.path(), {"--code", "05", "--text", "NEGADA\\x1A\\x1B[2J\\x07"});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  const std::string in = dir_ / "in/";

  // Names the server refuses, each with the text its line must show.
  struct Name {
    std::string name;
    std::string shown;
  };
  const std::string forged = "23:59:59.999 *** Servidor encerrado: 0 pedido(s)";
  const std::vector<Name> names = {
      {"1\r\n" + forged + "\r\n.ENV", "1\\x0D\\x0A" + forged + "\\x0D\\x0A.ENV"},
      {"2\x1B[2J.ENV", "2\\x1B[2J.ENV"},
      {"3\a.ENV", "3\\x07.ENV"},
      {"4\x1A.ENV", "4\\x1A.ENV"},
      {"5\x7F.ENV", "5\\x7F.ENV"},
      {"6\t\xE7\xE3o.ENV", "6\\x09\xE7\xE3o.ENV"},  // Windows-1252 stays
  };
  for (const Name& n : names) testing::WriteFile(in + n.name, "000-000 = CRT\r\n999-999 = \r\n");
  const std::string long_name = std::string(251, 'a') + ".ENV";  // 255 bytes
  testing::WriteFile(in + long_name, "000-000 = CRT\r\n999-999 = \r\n");
  // A request whose command word holds control bytes: refused by the server.
  testing::WriteFile(in + "00000001.ENV",
                     "000-000 = \x1B[31mCRT\a\x1A\x7F\r\n001-000 = 1\r\n003-000 = 00151\r\n"
                     "011-000 = 31\r\n098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n"
                     "999-999 = \r\n");
  // A valid request: declined by the host with its hostile text.
  SendRequest(in, 2);

  testing::SpawnOptions options;
  options.cwd = dir_.path();
  options.set = {{"XDG_RUNTIME_DIR", dir_ / "run"}};
  auto zembd =
      std::make_unique<ChildProcess>(std::vector<std::string>{zembd_}, dir_ / "zembd.out", options);
  const std::string out = dir_ / "out/";
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        return testing::Exists(out + "00000001.rsp") && testing::Exists(out + "00000002.rsp") &&
               Occurrences(zembd->Output(), "*** Arquivo Deletado!") == names.size() + 1;
      },
      kBoundSeconds))
      << zembd->Output();
  zembd->Signal(SIGTERM);
  ASSERT_TRUE(ExitedWith(zembd->WaitExit(kBoundSeconds), 0)) << zembd->Output();

  // Field 030: blanks where the control bytes were.
  const std::string refused = testing::ReadFile(out + "00000001.rsp");
  EXPECT_EQ(ValueOf(refused, "030-000"), "*ZEMB* Campo [000-000 =  [31mCRT   ] invalido");
  const std::string declined = testing::ReadFile(out + "00000002.rsp");
  EXPECT_EQ(ValueOf(declined, "009-000"), "05");
  EXPECT_EQ(ValueOf(declined, "030-000").rfind("NEGADA  [2J ", 0), 0u)
      << ValueOf(declined, "030-000");
  for (const std::string& answer : {refused, declined}) {
    for (const std::string& line : Lines(answer, "\r\n")) EXPECT_FALSE(HasControlByte(line));
  }

  // The daily log: one time-stamped line per event, CR LF its only control
  // bytes.
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "log")) {
    log += testing::ReadFile(entry.path().string());
  }
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  const std::vector<std::string> lines = Lines(log, "\r\n");
  for (const std::string& line : lines) {
    EXPECT_TRUE(IsStamp(line)) << line;
    EXPECT_FALSE(HasControlByte(line)) << line;
    EXPECT_LE(line.size(), 314u) << line;
    EXPECT_NE(line.substr(0, forged.size()), forged) << "forged line";
  }
  auto logged = [&](const std::string& text) {
    for (const std::string& line : lines) {
      if (line.size() > 13 && line.substr(13) == text) return true;
    }
    return false;
  };
  for (const Name& n : names) {
    EXPECT_TRUE(logged("*** Nome de Arquivo Invalido: \"" + in + n.shown + "\"")) << n.shown;
  }
  EXPECT_TRUE(logged("*ZEMB* Campo [000-000 = \\x1B[31mCRT\\x07\\x1A\\x7F] invalido")) << log;
  // The long name's line is there, cut to the limit with the mark.
  std::string cut = "*** Nome de Arquivo Invalido: \"" + in + long_name;
  cut = cut.substr(0, 314 - 13 - 5) + "[...]";
  EXPECT_TRUE(logged(cut)) << log;

  // The window's lines (zembd's standard output) show the same texts.
  const std::vector<std::string> shown = Lines(zembd->Output(), "\n");
  for (const std::string& line : shown) EXPECT_FALSE(HasControlByte(line)) << line;
  EXPECT_NE(zembd->Output().find("1\\x0D\\x0A" + forged + "\\x0D\\x0A.ENV"), std::string::npos);
}

}  // namespace
}  // namespace zemb
