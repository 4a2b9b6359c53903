// zemb-pos: the point-of-sale side on the command line. Writes one request
// file into the server's input directory, waits for its status and response
// files, and prints the response.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "zemb/catalogue/unpack_response.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"
#include "zemb/platform/standard_output.h"

namespace {

// Exit statuses, one per kind of outcome.
constexpr int kExitApproved = 0;
constexpr int kExitNegative = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitDeclined = 4;
constexpr int kExitUnclassified = 5;

constexpr char kUsage[] =
    "Usage: zemb-pos --in DIR --out DIR [OPTION]... [FFF-OOO=VALUE]...\n"
    "Point-of-sale side on the command line: writes one request, prints its answer.\n"
    "\n"
    "Builds a request from FFF-OOO=VALUE arguments (field-occurrence=value, in the\n"
    "order given, after the lines of --file) and ends it with 999-999 when no line\n"
    "is 999-999; writes it into the input directory as <n>.ENV (n = field 001),\n"
    "waits for <n>.sta and <n>.rsp in the output directory and prints the\n"
    "response lines. A request with command word ATV is answered by its status\n"
    "file alone.\n"
    "\n"
    "Options:\n"
    "  --in DIR           the server's input directory (required)\n"
    "  --out DIR          the server's output directory (required)\n"
    "  --width N          digits in file names, 8 to 16 as the server's TamNomeArq\n"
    "                     (default 8)\n"
    "  --timeout SECONDS  how long to wait for the answer (default 60)\n"
    "  --file REQUEST     a request file whose lines come first\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  approved by the host (response code 009 that approves the transaction\n"
    "     011), or an ATV request acknowledged\n"
    "  1  negative answer from the server (009 = 85, or command word \?\?\?): the\n"
    "     request did not reach the host or its exchange failed; 030 says why\n"
    "  2  bad arguments, or the request file cannot be written\n"
    "  3  time-out: no status or response file in time\n"
    "  4  declined by the host (any other two-digit 009)\n"
    "  5  an answer that cannot be classified (no 999-999 line, no two-digit\n"
    "     009)\n"
    "\n"
    "Examples:\n"
    "  zemb-pos --in entrada --out saida 000-000=CRT 001-000=1 003-000=1000 ...\n";

struct Line {
  int field;
  int occurrence;
  std::string value;
};

// Parses a command-line FFF-OOO=VALUE. %n stores the offset just past '=', so the value is the
// rest of the argument, kept verbatim with any spaces or further '=' signs: "011-000=31" gives
// field 11, occurrence 0, value "31". Without '=' the %n is never reached, consumed stays 0 and
// the argument is refused.
bool ParseArgument(const std::string& arg, Line& line) {
  int field = 0;
  int occurrence = 0;
  int consumed = 0;
  if (std::sscanf(arg.c_str(), "%d-%d=%n", &field, &occurrence, &consumed) != 2 || consumed == 0)
    return false;
  // %d accepts signs and any number of digits, so fields such as -1 or 1000 have to be refused
  // here.
  if (field < 0 || field > 999 || occurrence < 0 || occurrence > 999) return false;
  line = {field, occurrence, arg.substr(consumed)};
  return true;
}

// The lines of a request or answer file that read "FFF-OOO = value", in
// order (the value up to the end of the line, without its CR).
std::vector<Line> ParseLines(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) {
    // Drops the CR of a CR LF line end so the value ends where its text does.
    if (!row.empty() && row.back() == '\r') row.pop_back();
    int field = 0;
    int occurrence = 0;
    int consumed = 0;
    // %3d reads at most three characters per number, and the space before '=' in the format
    // matches any run of whitespace, including none. As in ParseArgument, a row without '=' leaves
    // consumed at 0 and is skipped.
    if (std::sscanf(row.c_str(), "%3d-%3d =%n", &field, &occurrence, &consumed) == 2 &&
        consumed > 0) {
      size_t start = static_cast<size_t>(consumed);
      // Only one space after '=' is dropped: "011-000 = 31" gives "31", but "011-000 =  31" gives
      // " 31".
      if (start < row.size() && row[start] == ' ') ++start;
      lines.push_back({field, occurrence, row.substr(start)});
    }
  }
  return lines;
}

// The value of the first line of `field`-000, or nothing.
const std::string* Find(const std::vector<Line>& lines, int field) {
  for (const Line& line : lines) {
    // The pointer points into `lines`, so it is valid only while that vector lives unchanged.
    if (line.field == field && line.occurrence == 0) return &line.value;
  }
  return nullptr;
}

bool IsTerminator(const Line& line) { return line.field == 999 && line.occurrence == 999; }

// Looks at the first line only, which must be field 0 with any occurrence. A limit of 4 makes
// strncasecmp compare the NUL after "ATV" too, so the value must be exactly ATV in any case: "atv"
// matches, "ATVX" and "AT" do not.
bool IsStatusOnly(const std::vector<Line>& request) {
  return !request.empty() && request.front().field == 0 &&
         strncasecmp(request.front().value.c_str(), "ATV", 4) == 0;
}

// The cast to unsigned char keeps isdigit defined for bytes above 127.
bool TwoDigits(const std::string& text) {
  return text.size() == 2 && std::isdigit(static_cast<unsigned char>(text[0])) &&
         std::isdigit(static_cast<unsigned char>(text[1]));
}

// The exit status that tells what kind of answer `answer` is to `request`;
// `why` says it in words for the unclassifiable.
int ClassifyAnswer(const std::vector<Line>& request, const std::string& answer_text,
                   std::string& why) {
  const std::vector<Line> answer = ParseLines(answer_text);
  if (std::none_of(answer.begin(), answer.end(), IsTerminator)) {
    why = "the answer has no 999-999 line";
    return kExitUnclassified;
  }
  // An ATV request counts as approved as soon as its answer has a terminator, whatever else the
  // answer holds.
  if (IsStatusOnly(request)) return kExitApproved;
  const std::string* command = Find(answer, 0);
  if (command && *command == "???") return kExitNegative;
  const std::string* code = Find(answer, 9);
  if (code == nullptr || !TwoDigits(*code)) {
    why = code ? "its response code 009 = \"" + *code + "\" is not two digits"
               : "the answer has no response code 009";
    return kExitUnclassified;
  }
  // 85 gives exit 1 before the host's approval rule is consulted.
  if (*code == "85") return kExitNegative;
  // transaction stays -1 when the request has no field 011. Per the tests, code 26 gives approval
  // for transaction 41 but a decline for 31, so the outcome can depend on 011.
  long long transaction = -1;
  const std::string* asked = Find(request, 11);
  if (asked) zemb::platform::ParseInteger(*asked, 0, 999, transaction);
  // std::stoi cannot fail here, because TwoDigits already limited the code to "00" through "99".
  return zemb::IsApproved(std::stoi(*code), static_cast<int32_t>(transaction)) ? kExitApproved
                                                                               : kExitDeclined;
}

// Polls every 20 ms. The deadline counts from `start`, which main shares between its two waits, so
// --timeout bounds the wait for both files together rather than each one.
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

  // Every option listed takes a value. Any Parse result other than kRun ends the program with the
  // status Finish gives.
  zemb::platform::CommandLine args(
      "zemb-pos", kUsage,
      {{"in", true}, {"out", true}, {"file", true}, {"width", true}, {"timeout", true}});
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  input_dir = args.Value("in");
  output_dir = args.Value("out");
  request_file = args.Value("file");
  // Pairs each numeric option with its range and destination so one loop checks both. An option
  // that is not given keeps its default.
  struct Bounded {
    const char* name;
    long long low, high;
    int* value;
  };
  for (const Bounded& option : {Bounded{"width", 8, 16, &width},
                                Bounded{"timeout", 1, 86400, &timeout_s}}) {
    if (!args.Has(option.name)) continue;
    long long value = 0;
    // A value outside its range, such as --width 20 or --timeout 0, is a usage error.
    if (!zemb::platform::ParseInteger(args.Value(option.name), option.low, option.high, value)) {
      return args.UsageError(std::string("bad --") + option.name + " '" +
                             args.Value(option.name) + "'");
    }
    *option.value = static_cast<int>(value);
  }
  // Operands are parsed before the required-directory check, so a malformed field argument is
  // reported first.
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
  // The request: the file's lines, then the arguments, then the terminator
  // unless a line already is one.
  std::string request = file_text;
  // A file whose last line has no line end gets CR LF, so the first argument starts a line of its
  // own: a file ending "001-000 = 8" becomes "...8\r\n".
  if (!request.empty() && request.back() != '\n') request += "\r\n";
  for (const Line& line : lines) {
    char head[32];
    // Arguments are rewritten in the file format with three-digit zero padding: "1-0=x" becomes
    // "001-000 = x".
    std::snprintf(head, sizeof head, "%03d-%03d = ", line.field, line.occurrence);
    request += head + line.value + "\r\n";
  }
  // Re-parsing the combined text lets the terminator and field 001 come from either the file or
  // the arguments.
  std::vector<Line> request_lines = ParseLines(request);
  if (std::none_of(request_lines.begin(), request_lines.end(), IsTerminator)) {
    request += "999-999 = \r\n";
    // Keeps request_lines in step with the written text, so IsStatusOnly and ClassifyAnswer judge
    // the request that was actually sent.
    request_lines.push_back({999, 999, ""});
  }
  long long number = 0;
  // The upper limit of sixteen nines matches the widest file name that --width allows. An empty
  // value such as "001-000=", or a non-number such as "12a", is refused the same way as a missing
  // 001.
  const std::string* number_text = Find(request_lines, 1);
  if (number_text == nullptr ||
      !zemb::platform::ParseInteger(*number_text, 0, 9999999999999999, number)) {
    std::cerr << "zemb-pos: the request has no number (field 001 of up to 16 digits)\n";
    return kExitUsage;
  }

  char name[32];
  // %0*lld pads with zeros to `width` digits, but a longer number still prints in full, and the
  // strlen check catches that: 123456789 with width 8 gives nine characters, and nothing is
  // written.
  std::snprintf(name, sizeof name, "%0*lld", width, number);
  if (std::strlen(name) != static_cast<size_t>(width)) {
    std::cerr << "zemb-pos: the number " << number << " has more than " << width
              << " digits (--width)\n";
    return kExitUsage;
  }
  const char separator = zemb::platform::kPathSeparator;
  const std::string status_path = output_dir + separator + name + ".sta";
  const std::string response_path = output_dir + separator + name + ".rsp";
  // The request goes first under a dot-prefixed .pos name in the same directory and is renamed
  // afterwards, so the .ENV name appears only once the whole request is in the file.
  const std::string temp_path = input_dir + separator + "." + name + ".pos";
  const std::string request_path = input_dir + separator + name + ".ENV";

  // Answers of an earlier request with this number are not ours.
  zemb::platform::DeleteFile(status_path);
  zemb::platform::DeleteFile(response_path);

  {
    // Binary mode writes the CR LF line ends unchanged on every system, and trunc overwrites any
    // leftover temporary file.
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    out << request;
    // If the open failed, for example because the input directory is missing, the stream is
    // already bad and flush reports it here. The file closes at the end of this block.
    if (!out.flush()) {
      std::cerr << "zemb-pos: cannot write " << temp_path << "\n";
      return kExitUsage;
    }
  }
  if (!zemb::platform::RenameFile(temp_path, request_path)) {
    std::cerr << "zemb-pos: cannot rename to " << request_path << ": "
              << zemb::platform::ErrorText(zemb::platform::LastError()) << "\n";
    // Removes the temporary file so a failed rename leaves nothing behind.
    zemb::platform::DeleteFile(temp_path);
    return kExitUsage;
  }

  const uint32_t start = zemb::platform::TickCount();
  // The option's upper limit of 86400 s gives 86,400,000 ms, which fits in uint32_t.
  const uint32_t deadline = static_cast<uint32_t>(timeout_s) * 1000u;
  if (!WaitFor(status_path, deadline, start)) {
    std::cerr << "zemb-pos: no status file " << status_path << " within " << timeout_s << " s\n";
    return kExitTimeout;
  }
  // For ATV the answer is the status file itself, already present, so the second wait returns at
  // once.
  const bool status_only = IsStatusOnly(request_lines);
  const std::string& answer_path = status_only ? status_path : response_path;
  if (!WaitFor(answer_path, deadline, start)) {
    std::cerr << "zemb-pos: no response file " << response_path << " within " << timeout_s
              << " s\n";
    return kExitTimeout;
  }

  std::string answer;
  zemb::platform::ReadRegularFile(answer_path, answer);
  // The answer's own CR LF line ends, on every system.
  zemb::platform::WriteStandardOutputBytes(zemb::platform::Cp1252ToUtf8(answer));
  std::string why;
  // Classification reads the unconverted bytes. The answer has already been printed whatever
  // status follows.
  const int status = ClassifyAnswer(request_lines, answer, why);
  // Only an unclassifiable answer explains itself on standard error, and the tests expect standard
  // error to stay empty for every other kind of answer.
  if (status == kExitUnclassified)
    std::cerr << "zemb-pos: cannot classify the answer: " << why << "\n";
  return status;
}
