// zemb-pos: the point-of-sale side on the command line. Writes one request
// file into the server's input directory, waits for its status and response
// files, and prints the response.


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "zemb/platform/clock.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"

namespace {

constexpr int kExitAnswered = 0;
constexpr int kExitNegative = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;

constexpr char kUsage[] =
    "Usage: zemb-pos --in DIR --out DIR [OPTION]... [FFF-OOO=VALUE]...\n"
    "Point-of-sale side on the command line: writes one request, prints its answer.\n"
    "\n"
    "Builds a request from FFF-OOO=VALUE arguments (field-occurrence=value, in the\n"
    "order given) and/or a request file, writes it into the input directory as\n"
    "<n>.ENV (n = field 001), waits for <n>.sta and <n>.rsp in the output\n"
    "directory and prints the response lines. A request with command word ATV is\n"
    "answered by its status file alone.\n"
    "\n"
    "Options:\n"
    "  --in DIR           the server's input directory (required)\n"
    "  --out DIR          the server's output directory (required)\n"
    "  --width N          digits in file names (default 8)\n"
    "  --timeout SECONDS  how long to wait for the answer (default 60)\n"
    "  --file REQUEST     a request file whose lines come first\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0 answered, 1 negative answer (009 = 85), 2 bad arguments, 3 time-out.\n"
    "\n"
    "Examples:\n"
    "  zemb-pos --in entrada --out saida 000-000=CRT 001-000=1 003-000=1000 ...\n";

struct Line {
  int field;
  int occurrence;
  std::string value;
};

bool ParseArgument(const std::string& arg, Line& line) {
  int field = 0;
  int occurrence = 0;
  int consumed = 0;
  if (std::sscanf(arg.c_str(), "%d-%d=%n", &field, &occurrence, &consumed) != 2 || consumed == 0)
    return false;
  if (field < 0 || field > 999 || occurrence < 0 || occurrence > 999) return false;
  line = {field, occurrence, arg.substr(consumed)};
  return true;
}

// The request number: field 001 of the generated lines or of the file text.
bool FindRequestNumber(const std::vector<Line>& lines, const std::string& file_text,
                       long long& number) {
  for (const Line& line : lines) {
    if (line.field == 1) return std::sscanf(line.value.c_str(), "%lld", &number) == 1;
  }
  std::istringstream in(file_text);
  for (std::string text; std::getline(in, text);) {
    int field = 0;
    int occurrence = 0;
    char value[260] = {};
    if (std::sscanf(text.c_str(), "%3d-%3d = %259s", &field, &occurrence, value) == 3 &&
        field == 1) {
      return std::sscanf(value, "%lld", &number) == 1;
    }
  }
  return false;
}

bool IsStatusOnly(const std::vector<Line>& lines, const std::string& file_text) {
  auto is_atv = [](const std::string& v) { return strncasecmp(v.c_str(), "ATV", 4) == 0; };
  if (!lines.empty() && lines.front().field == 0) return is_atv(lines.front().value);
  int field = -1;
  int occurrence = 0;
  char value[260] = {};
  return std::sscanf(file_text.c_str(), "%3d-%3d = %259s", &field, &occurrence, value) == 3 &&
         field == 0 && is_atv(value);
}

bool WaitFor(const std::string& path, uint32_t deadline_ms, uint32_t start) {
  while (!zemb::platform::FileExists(path)) {
    if (zemb::platform::TicksSince(start) >= deadline_ms) return false;
    zemb::platform::Sleep(20);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input_dir;
  std::string output_dir;
  std::string request_file;
  int width = 8;
  int timeout_s = 60;
  std::vector<Line> lines;

  zemb::platform::CommandLine args(
      "zemb-pos", kUsage,
      {{"in", true}, {"out", true}, {"file", true}, {"width", true}, {"timeout", true}});
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  input_dir = args.Value("in");
  output_dir = args.Value("out");
  request_file = args.Value("file");
  long long number_value = 0;
  for (const char* name : {"width", "timeout"}) {
    if (!args.Has(name)) continue;
    if (!zemb::platform::ParseInteger(args.Value(name), 1, 86400, number_value)) {
      return args.UsageError(std::string("bad --") + name + " '" + args.Value(name) + "'");
    }
    (std::string(name) == "width" ? width : timeout_s) = static_cast<int>(number_value);
  }
  for (const std::string& operand : args.Operands()) {
    Line line;
    if (!ParseArgument(operand, line)) {
      return args.UsageError("not a field argument: " + operand);
    }
    lines.push_back(line);
  }
  if (input_dir.empty() || output_dir.empty())
    return args.UsageError("--in and --out are required");
  if (lines.empty() && request_file.empty()) {
    return args.UsageError("no request: give FFF-OOO=VALUE arguments or --file");
  }

  std::string file_text;
  if (!request_file.empty() && !zemb::platform::ReadRegularFile(request_file, file_text)) {
    std::cerr << "zemb-pos: cannot read " << request_file << "\n";
    return kExitUsage;
  }
  long long number = 0;
  if (!FindRequestNumber(lines, file_text, number)) {
    std::cerr << "zemb-pos: the request has no number (field 001)\n";
    return kExitUsage;
  }

  std::string request = file_text;
  for (const Line& line : lines) {
    char head[32];
    std::snprintf(head, sizeof head, "%03d-%03d = ", line.field, line.occurrence);
    request += head + line.value + "\r\n";
  }

  char name[64];
  std::snprintf(name, sizeof name, "%0*lld", width, number);
  const char separator = zemb::platform::kPathSeparator;
  const std::string status_path = output_dir + separator + name + ".sta";
  const std::string response_path = output_dir + separator + name + ".rsp";
  const std::string temp_path = input_dir + separator + "." + name + ".pos";
  const std::string request_path = input_dir + separator + name + ".ENV";

  // Answers of an earlier request with this number are not ours.
  zemb::platform::DeleteFile(status_path);
  zemb::platform::DeleteFile(response_path);

  {
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    out << request;
    if (!out.flush()) {
      std::cerr << "zemb-pos: cannot write " << temp_path << "\n";
      return kExitUsage;
    }
  }
  if (!zemb::platform::RenameFile(temp_path, request_path)) {
    std::cerr << "zemb-pos: cannot rename to " << request_path << ": "
              << zemb::platform::ErrorText(zemb::platform::LastError()) << "\n";
    zemb::platform::DeleteFile(temp_path);
    return kExitUsage;
  }

  const uint32_t start = zemb::platform::TickCount();
  const uint32_t deadline = static_cast<uint32_t>(timeout_s) * 1000u;
  if (!WaitFor(status_path, deadline, start)) {
    std::cerr << "zemb-pos: no status file " << status_path << " within " << timeout_s << " s\n";
    return kExitTimeout;
  }
  const bool status_only = IsStatusOnly(lines, file_text);
  const std::string& answer_path = status_only ? status_path : response_path;
  if (!WaitFor(answer_path, deadline, start)) {
    std::cerr << "zemb-pos: no response file " << response_path << " within " << timeout_s
              << " s\n";
    return kExitTimeout;
  }

  std::string answer;
  zemb::platform::ReadRegularFile(answer_path, answer);
  std::cout << zemb::platform::Cp1252ToUtf8(answer);
  std::cout.flush();
  bool negative = answer.find("\n009-000 = 85\r") != std::string::npos ||
                  answer.rfind("009-000 = 85\r", 0) == 0;
  return negative ? kExitNegative : kExitAnswered;
}
