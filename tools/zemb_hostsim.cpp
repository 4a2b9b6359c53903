// zemb-hostsim: an authorisation-host simulator for trying the server
// against a loopback port.
//
// Usage: see kUsage (zemb-hostsim --help).
//
// Each connection carries one request message and gets one answer on the
// same connection. A request starts with the 40-byte zero prefix exactly when
// its first byte is 0: no message header starts with 0 (its first byte is
// the header kind, 3 or 10). The answer repeats the request's prefix (zero
// bytes) and header bytes 0 to 4, announces its record length in bytes 5 and
// 6, and carries a record of the transaction's response layout.
//
// The record looks like a real host's: a response field whose number and
// type the request layout also has (outside the repeating groups) repeats
// the request's value, 003 among them; 012 carries a 6-digit authorisation
// number (000000 when declined); 009 the response code (--code, default
// "00"); 030, in declined answers only, the decline text (--text, default
// "TRANSACAO NEGADA"; C escapes \r \n \t \0 \\ \xHH put any byte into it, so
// hostile texts can be tried); other fields carry deterministic filler digits.
//
// Modes: normal answers in full; silent reads the request and never answers;
// close-after-header sends the header and half the record, then closes;
// zero-length announces an empty record; oversize announces one byte more
// than the longest record of the layout; garbage sends a record of
// pseudo-random bytes under a correct header.
//
// Mixed mode answers each connection with a fault chosen from --seed (default
// 1) and the connection's number in accept order (0, 1, ...): approve,
// decline, refuse (close at once, unread), silence, half (the header and half
// the record, then close), oversize, zero-length, garbage, dribble (an
// approved answer one byte at a time, --dribble-ms apart, default 10) or
// reset (close with a reset once the request is read). The same seed gives
// the same sequence; --plan K prints its first K choices and exits. At exit
// the count of each choice goes to stdout ("mixed: approve=N decline=N ...")
// and, with --counts, into that file. --record appends one line per
// connection: "<number> <transaction code> <key> <choice> <authorisation>",
// where key is the request's value of field --key-field (default 3, the
// amount; the request number itself does not travel to the host) and the
// authorisation is the approved answer's field 012; "-" where there is none.
//
// One line per exchange goes to stdout. --record-log appends each request
// message received, as hex, one line per message. Stops on SIGINT/SIGTERM,
// or after K exchanges with --count.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zemb/catalogue/field_codec.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/catalogue/unpack_response.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/control_signals.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"
#include "zemb/platform/socket.h"
#include "zemb/platform/thread.h"

namespace {

using zemb::FieldDef;
using zemb::RecordLayout;
using zemb::TransactionDef;
using zemb::platform::Socket;

constexpr size_t kPrefixLength = 40;
constexpr size_t kHeaderLength = 8;
constexpr int kPollSliceMs = 200;
constexpr int kIdleLimitMs = 60000;  // a connection silent this long is dropped

enum class Mode { kNormal, kSilent, kCloseAfterHeader, kZeroLength, kOversize, kGarbage, kMixed };

struct Options {
  int port = -1;
  std::string bind = "127.0.0.1";
  std::string code = "00";
  std::string text;  // decline text; a default when empty
  Mode mode = Mode::kNormal;
  std::string mode_name = "normal";
  long count = 0;  // 0: no limit
  std::string record_log;
  // Mixed mode.
  uint64_t seed = 1;
  std::string record;
  std::string counts;
  int dribble_ms = 10;
  int key_field = 3;
  long plan = 0;  // > 0: print this many choices and exit
  // Holding answers back (crash tests).
  long hold_ms = 0;
  std::string hold_file;
};

std::atomic<bool> signalled{false};
std::atomic<bool> count_reached{false};
std::atomic<long> exchanges{0};
std::mutex output_lock;  // stdout lines and the record log

// Files the simulator appends to, not inherited by child processes.
#ifdef _WIN32
constexpr char kAppendMode[] = "abN";
#else
constexpr char kAppendMode[] = "ae";
#endif

constexpr char kUsage[] =
    "Usage: zemb-hostsim --port N [OPTION]...\n"
    "Authorisation-host simulator for trying the server against a loopback port.\n"
    "\n"
    "Each connection carries one request message and gets one answer on the same\n"
    "connection, a record of the transaction's response layout. One line per\n"
    "exchange goes to standard output. Stops on SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --port N           TCP port to listen on (0: any free port, printed at start)\n"
    "  --bind ADDRESS     IPv4 address to listen on (default 127.0.0.1)\n"
    "  --code CC          two-character response code (default 00, approved)\n"
    "  --text TEXT        decline text of declined answers (default TRANSACAO NEGADA)\n"
    "                     with C escapes \\r \\n \\t \\0 \\\\ \\xHH give any byte\n"
    "  --mode MODE        normal (default), silent (never answers),\n"
    "                     close-after-header (half an answer, then closes),\n"
    "                     zero-length, oversize, garbage (random record bytes),\n"
    "                     mixed (a seeded fault per connection, see below)\n"
    "  --count K          exit after K exchanges\n"
    "  --record-log FILE  append each request message received to FILE, as hex\n"
    "  --seed N           mixed: seed of the choices (default 1)\n"
    "  --plan K           mixed: print the first K choices of the seed and exit\n"
    "  --record FILE      mixed: append \"NUMBER CODE KEY CHOICE AUTHORISATION\" per\n"
    "                     connection (KEY: the request's value of --key-field)\n"
    "  --counts FILE      mixed: write the count of each choice to FILE at exit\n"
    "  --dribble-ms MS    mixed: pause between the bytes of a dribble (default 10)\n"
    "  --key-field F      mixed: request field that names a request (default 3)\n"
    "  --hold-ms MS       hold each answer back MS milliseconds\n"
    "  --hold-file FILE   hold answers back while FILE exists\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Examples:\n"
    "  zemb-hostsim --port 6000\n"
    "  zemb-hostsim --port 6000 --code 05 --text \"SALDO INSUFICIENTE\"\n"
    "  zemb-hostsim --port 6000 --mode mixed --seed 7 --record record.txt\n"
    "\n"
    "Mixed mode chooses, per connection, from the seed and the connection's number:\n"
    "approve, decline, refuse (close at once), silence, half (half a record, then\n"
    "close), oversize, zero-length, garbage, dribble (an approved answer byte by\n"
    "byte) or reset. At exit it prints \"mixed: approve=N decline=N ...\".\n";

// The text with its C escapes (\r \n \t \0 \\ \xHH) replaced by their bytes.
bool DecodeEscapes(const char* text, std::string* out) {
  out->clear();
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\\') {
      out->push_back(*p);
      continue;
    }
    ++p;
    static constexpr std::string_view kNamed = "rnt0\\";
    static constexpr char kBytes[] = {'\r', '\n', '\t', '\0', '\\'};
    if (const size_t i = kNamed.find(*p); i != kNamed.npos) {
      out->push_back(kBytes[i]);
      continue;
    }
    auto hex = [](char c) {
      return c >= '0' && c <= '9'                     ? c - '0'
             : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                      : -1;
    };
    if (*p != 'x' || hex(p[1]) < 0 || hex(p[2]) < 0) return false;
    out->push_back(static_cast<char>(hex(p[1]) * 16 + hex(p[2])));
    p += 2;
  }
  return true;
}

bool ParseMode(const std::string& name, Mode* mode) {
  static const struct {
    const char* name;
    Mode mode;
  } kModes[] = {{"normal", Mode::kNormal},
                {"silent", Mode::kSilent},
                {"close-after-header", Mode::kCloseAfterHeader},
                {"zero-length", Mode::kZeroLength},
                {"oversize", Mode::kOversize},
                {"garbage", Mode::kGarbage},
                {"mixed", Mode::kMixed}};
  for (const auto& m : kModes) {
    if (name == m.name) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

constexpr int kParsed = -1;

// The options of mixed mode: kParsed, or the exit code of a usage error.
int ParseMixedOptions(const zemb::platform::CommandLine& args, Options* options) {
  long long number = 0;
  if (args.Has("seed")) {
    if (!zemb::platform::ParseInteger(args.Value("seed"), 0, INT64_MAX, number)) {
      return args.UsageError("bad seed '" + args.Value("seed") + "'");
    }
    options->seed = static_cast<uint64_t>(number);
  }
  if (args.Has("plan")) {
    if (!zemb::platform::ParseInteger(args.Value("plan"), 1, 100000000L, number)) {
      return args.UsageError("bad plan '" + args.Value("plan") + "'");
    }
    options->plan = static_cast<long>(number);
  }
  if (args.Has("dribble-ms")) {
    if (!zemb::platform::ParseInteger(args.Value("dribble-ms"), 0, 10000, number)) {
      return args.UsageError("bad dribble pause '" + args.Value("dribble-ms") + "'");
    }
    options->dribble_ms = static_cast<int>(number);
  }
  if (args.Has("key-field")) {
    if (!zemb::platform::ParseInteger(args.Value("key-field"), 0, 999, number)) {
      return args.UsageError("bad key field '" + args.Value("key-field") + "'");
    }
    options->key_field = static_cast<int>(number);
  }
  options->record = args.Value("record");
  options->counts = args.Value("counts");
  return kParsed;
}

// kParsed, or the exit code after help, version or an error.
int ParseOptions(int argc, char** argv, Options* options) {
  zemb::platform::CommandLine args("zemb-hostsim", kUsage,
                                   {{"port", true},
                                    {"bind", true},
                                    {"code", true},
                                    {"text", true},
                                    {"mode", true},
                                    {"count", true},
                                    {"record-log", true},
                                    {"seed", true},
                                    {"plan", true},
                                    {"record", true},
                                    {"counts", true},
                                    {"dribble-ms", true},
                                    {"key-field", true},
                                    {"hold-ms", true},
                                    {"hold-file", true}});
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  if (!args.Operands().empty()) {
    return args.UsageError("unexpected argument '" + args.Operands()[0] + "'");
  }
  long long number = 0;
  if (int rc = ParseMixedOptions(args, options); rc != kParsed) return rc;
  if (args.Has("hold-ms")) {
    if (!zemb::platform::ParseInteger(args.Value("hold-ms"), 0, 86400000L, number)) {
      return args.UsageError("bad hold '" + args.Value("hold-ms") + "'");
    }
    options->hold_ms = static_cast<long>(number);
  }
  options->hold_file = args.Value("hold-file");
  if (options->plan > 0) return kParsed;
  if (!args.Has("port")) return args.UsageError("--port is required");
  if (!zemb::platform::ParseInteger(args.Value("port"), 0, 65535, number)) {
    return args.UsageError("bad port '" + args.Value("port") + "'");
  }
  options->port = static_cast<int>(number);
  options->bind = args.Value("bind", options->bind);
  options->code = args.Value("code", options->code);
  if (options->code.size() != 2) {
    return args.UsageError("the response code takes two characters");
  }
  if (!DecodeEscapes(args.Value("text").c_str(), &options->text)) {
    return args.UsageError("bad escape in --text");
  }
  options->mode_name = args.Value("mode", options->mode_name);
  if (!ParseMode(options->mode_name, &options->mode)) {
    return args.UsageError("unknown mode '" + options->mode_name + "'");
  }
  if (args.Has("count")) {
    if (!zemb::platform::ParseInteger(args.Value("count"), 1, 1000000000L, number)) {
      return args.UsageError("bad count '" + args.Value("count") + "'");
    }
    options->count = static_cast<long>(number);
  }
  options->record_log = args.Value("record-log");
  return kParsed;
}

bool Stopping() { return signalled; }

// Reads exactly `size` bytes; false when the peer closes, goes idle too long
// or the simulator is stopped by a signal.
bool ReadExact(Socket& peer, uint8_t* data, size_t size) {
  using zemb::platform::ErrorKind;
  size_t done = 0;
  int idle = 0;
  while (done < size) {
    if (Stopping() || idle >= kIdleLimitMs) return false;
    int ready = peer.WaitReadable(kPollSliceMs);
    if (ready < 0) return false;
    if (ready == 0) {
      idle += kPollSliceMs;
      continue;
    }
    std::ptrdiff_t got = peer.Receive(data + done, size - done);
    if (got == 0) return false;
    if (got < 0) {
      const ErrorKind kind = zemb::platform::KindOf(zemb::platform::LastError());
      if (kind == ErrorKind::kInterrupted || kind == ErrorKind::kWouldBlock) continue;
      return false;
    }
    done += static_cast<size_t>(got);
    idle = 0;
  }
  return true;
}

// Holds an answer back: --hold-ms, then as long as --hold-file exists (the
// request has been received and recorded meanwhile). Ends early on a stop.
void HoldAnswer(const Options& options) {
  for (long waited = 0; waited < options.hold_ms && !Stopping(); waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  while (!options.hold_file.empty() && zemb::platform::FileExists(options.hold_file) &&
         !Stopping()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool SendAll(Socket& peer, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    std::ptrdiff_t n = peer.Send(data + done, size - done);
    if (n < 0 && zemb::platform::KindOf(zemb::platform::LastError()) ==
                     zemb::platform::ErrorKind::kInterrupted) {
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Holds the connection open until the peer closes it.
void WaitPeerClosed(Socket& peer) {
  uint8_t sink[512];
  int idle = 0;
  while (!Stopping() && idle < kIdleLimitMs) {
    int ready = peer.WaitReadable(kPollSliceMs);
    if (ready == 0) {
      idle += kPollSliceMs;
      continue;
    }
    if (ready < 0 || peer.Receive(sink, sizeof sink) <= 0) return;
  }
}

// The decimal digits of `value`, right-aligned and zero-filled in `width`.
std::string Digits(unsigned long value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() >= width) return digits.substr(digits.size() - width);
  return std::string(width - digits.size(), '0') + digits;
}

constexpr int kAuthorisationField = 12;
constexpr int kCodeField = 9;
constexpr int kTextField = 30;

bool Echoable(const FieldDef& def, const RecordLayout& layout) {
  if (def.record_offset < 0 || def.byte_length <= 0) return false;
  if (def.in_group && layout.HasGroup()) return false;
  if (layout.HasGroup() && def.record_offset == layout.repeat_count_offset) return false;
  switch (def.field_type) {
    case zemb::kZeroFilled:
    case zemb::kPackedDigits:
    case zemb::kPackedHex:
    case zemb::kByteValue:
    case zemb::kCharacter:
      return true;
    default:
      return false;
  }
}

// The request's value of response field `field`, when the request layout has
// a field of that number and type and the received record holds it.
bool RequestValue(const TransactionDef& row, const FieldDef& field, const uint8_t* request,
                  size_t request_size, std::string* value) {
  if (field.field_number == kCodeField || field.field_number == kTextField) return false;
  if (!Echoable(field, row.response_layout)) return false;
  const RecordLayout& layout = row.request_layout;
  for (int i = 0; i < layout.entry_count; ++i) {
    const FieldDef& def = layout.entries[i];
    if (def.field_number != field.field_number) continue;
    if (def.field_type != field.field_type || !Echoable(def, layout)) return false;
    const size_t end = static_cast<size_t>(def.record_offset) +
                       (def.field_type == zemb::kByteValue || def.field_type == zemb::kCharacter
                            ? 1
                            : static_cast<size_t>(def.byte_length));
    if (end > request_size) return false;
    *value = zemb::UnpackValue(request + def.record_offset, def);
    return true;
  }
  return false;
}

// A well-formed response record of `row` carrying `code`, answering the
// request record `request`.
std::vector<uint8_t> BuildRecord(const TransactionDef& row, const Options& options,
                                 const uint8_t* request, size_t request_size) {
  const RecordLayout& layout = row.response_layout;
  int repeats = layout.HasGroup() ? (layout.max_repeats < 2 ? layout.max_repeats : 2) : 0;
  std::vector<uint8_t> record(
      static_cast<size_t>(layout.FixedLength() + repeats * layout.repeat_stride), 0);
  const int code = (options.code[0] & 0x0F) * 10 + (options.code[1] & 0x0F);
  const bool approved = zemb::IsApproved(code, row.transaction_code);
  const std::string text = options.text.empty() ? "TRANSACAO NEGADA" : options.text;
  static std::atomic<unsigned long> authorisation{0};
  const unsigned long sequence = authorisation++;
  const unsigned long number = 100000 + sequence;
  const unsigned long authorisation_number = 100000 + sequence % 900000;

  for (int i = 0; i < layout.entry_count; ++i) {
    const FieldDef& field = layout.entries[i];
    if (field.record_offset < 0 || field.field_type == zemb::kAbsent) continue;
    if (field.presence == 1 && !approved) continue;
    if (field.presence == -1 && approved) continue;
    int times = field.in_group && layout.HasGroup() ? repeats : 1;
    for (int k = 0; k < times; ++k) {
      size_t at = static_cast<size_t>(field.record_offset + k * layout.repeat_stride);
      size_t length = field.field_type == zemb::kByteValue || field.field_type == zemb::kCharacter
                          ? 1
                          : static_cast<size_t>(field.byte_length);
      if (at + length > record.size()) continue;
      uint8_t* out = record.data() + at;
      std::string echoed;
      if (RequestValue(row, field, request, request_size, &echoed)) {
        zemb::PackValue(out, echoed.c_str(), field);
        continue;
      }
      if (field.field_number == kAuthorisationField && field.field_type == zemb::kPackedDigits) {
        zemb::PackValue(out, approved ? Digits(authorisation_number, 6).c_str() : "000000", field);
        continue;
      }
      switch (field.field_type) {
        case zemb::kZeroFilled: {
          std::string value;
          if (field.field_number == kTextField) {
            value = text.substr(0, length);
            value.resize(length, ' ');
          } else {
            value =
                Digits(number + static_cast<unsigned long>(field.field_number) * 10 + k, length);
          }
          std::memcpy(out, value.data(), length);
          break;
        }
        case zemb::kPackedDigits: {
          std::string value = Digits(
              number * 1000 + static_cast<unsigned long>(field.field_number) + k, 2 * length);
          for (size_t j = 0; j < length; ++j) {
            out[j] = static_cast<uint8_t>(((value[2 * j] - '0') << 4) | (value[2 * j + 1] - '0'));
          }
          break;
        }
        case zemb::kByteValue:
          *out = static_cast<uint8_t>(
              at == static_cast<size_t>(layout.repeat_count_offset) && layout.HasGroup() ? repeats
                                                                                         : 1);
          break;
        case zemb::kCharacter:
          *out = 'A';
          break;
        default:
          break;
      }
    }
  }
  size_t code_at = static_cast<size_t>(row.response_code_offset);
  if (code_at + 2 <= record.size()) std::memcpy(record.data() + code_at, options.code.data(), 2);
  return record;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

// Reads one request message (with its prefix when the first byte is 0).
bool ReadRequestMessage(Socket& peer, std::vector<uint8_t>* message, size_t* prefix) {
  message->assign(kHeaderLength, 0);
  if (!ReadExact(peer, message->data(), kHeaderLength)) return false;
  *prefix = 0;
  if ((*message)[0] == 0) {
    *prefix = kPrefixLength;
    message->resize(kPrefixLength + kHeaderLength);
    if (!ReadExact(peer, message->data() + kHeaderLength, kPrefixLength)) return false;
  }
  const uint8_t* header = message->data() + *prefix;
  const size_t length = header[5] + 256u * header[6];
  message->resize(*prefix + kHeaderLength + length);
  return ReadExact(peer, message->data() + *prefix + kHeaderLength, length);
}

// How much of its record an answer announces and carries.
enum class Cut {
  kWhole,
  kHalf,        // the whole length announced, half the record sent
  kOversize,    // one byte more than the longest record announced, none sent
  kZeroLength,  // an empty record announced
};

// The answer to the request whose header is `request_header`: `prefix` zero
// bytes, the request header's bytes 0 to 4, the announced record length in
// bytes 5 and 6, then the record bytes that `cut` keeps.
std::vector<uint8_t> FrameAnswer(const uint8_t* request_header, size_t prefix,
                                 const TransactionDef& def, const std::vector<uint8_t>& record,
                                 Cut cut) {
  size_t announced = record.size();
  size_t keep = record.size();
  switch (cut) {
    case Cut::kWhole:
      break;
    case Cut::kHalf:
      keep = record.size() / 2;
      break;
    case Cut::kOversize:
      announced = static_cast<size_t>(def.response_layout.MaxLength()) + 1;
      keep = 0;
      break;
    case Cut::kZeroLength:
      announced = keep = 0;
      break;
  }
  std::vector<uint8_t> answer(prefix + kHeaderLength + keep, 0);
  uint8_t* header = answer.data() + prefix;
  std::memcpy(header, request_header, 5);
  header[5] = static_cast<uint8_t>(announced & 0xFF);
  header[6] = static_cast<uint8_t>((announced >> 8) & 0xFF);
  if (keep > 0) std::memcpy(header + kHeaderLength, record.data(), keep);
  return answer;
}

void Serve(Socket peer, const Options& options, FILE* record_log) {
  std::vector<uint8_t> message;
  size_t prefix = 0;
  if (!ReadRequestMessage(peer, &message, &prefix)) return;
  const uint8_t* header = message.data() + prefix;
  const int code = header[2];
  const int counter = header[4];

  if (record_log != nullptr) {
    std::lock_guard<std::mutex> guard(output_lock);
    std::fprintf(record_log, "%s\n", Hex(message).c_str());
    std::fflush(record_log);
  }

  const int row = zemb::FindTransaction(code);
  if (row < 0) {
    std::lock_guard<std::mutex> guard(output_lock);
    std::printf("exchange code=%d counter=%d in=%zu out=0 mode=%s unknown transaction, closed\n",
                code, counter, message.size(), options.mode_name.c_str());
    std::fflush(stdout);
    return;
  }
  const TransactionDef& def = zemb::TransactionCatalogue[row];

  std::vector<uint8_t> record =
      BuildRecord(def, options, header + kHeaderLength, message.size() - prefix - kHeaderLength);
  Cut cut = Cut::kWhole;
  switch (options.mode) {
    case Mode::kZeroLength:
      cut = Cut::kZeroLength;
      break;
    case Mode::kOversize:
      cut = Cut::kOversize;
      break;
    case Mode::kCloseAfterHeader:
      cut = Cut::kHalf;
      break;
    case Mode::kGarbage: {
      uint32_t state = 0x2545F491u ^ static_cast<uint32_t>(counter);
      for (uint8_t& b : record) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
      }
      break;
    }
    default:
      break;
  }
  const std::vector<uint8_t> answer = FrameAnswer(header, prefix, def, record, cut);

  HoldAnswer(options);
  size_t sent = 0;
  if (options.mode != Mode::kSilent && SendAll(peer, answer.data(), answer.size())) {
    sent = answer.size();
  }
  {
    std::lock_guard<std::mutex> guard(output_lock);
    std::printf("exchange code=%d counter=%d in=%zu out=%zu mode=%s answer=%.2s\n", code, counter,
                message.size(), sent, options.mode_name.c_str(), options.code.c_str());
    std::fflush(stdout);
  }
  if (options.count > 0 && ++exchanges >= options.count) count_reached = true;
  if (options.mode == Mode::kSilent) WaitPeerClosed(peer);
}

// ---- Mixed mode: one seeded fault per connection ----

enum class Fault {
  kApprove,
  kDecline,
  kRefuse,
  kSilence,
  kHalf,
  kOversize,
  kZeroLength,
  kGarbage,
  kDribble,
  kReset,
};
constexpr const char* kFaultNames[] = {"approve",  "decline",     "refuse",  "silence", "half",
                                       "oversize", "zero-length", "garbage", "dribble", "reset"};
constexpr size_t kFaultCount = sizeof kFaultNames / sizeof kFaultNames[0];

std::atomic<long> fault_counts[kFaultCount];

// The choice for connection `index`: a splitmix64 step of the seed, so it
// does not depend on which thread serves the connection.
Fault MixedChoice(uint64_t seed, uint64_t index) {
  uint64_t z = seed + (index + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<Fault>(z % kFaultCount);
}

std::string CountsLine() {
  std::string line = "mixed:";
  for (size_t i = 0; i < kFaultCount; ++i) {
    line += ' ';
    line += kFaultNames[i];
    line += '=';
    line += std::to_string(fault_counts[i].load());
  }
  return line;
}

// Writes the counts line to `path` through a temporary name.
void WriteCounts(const std::string& path) {
  if (!zemb::platform::ReplaceFileContents(path, CountsLine() + "\n",
                                           {.mode = zemb::platform::PlainCreateMode()})) {
    std::fprintf(stderr, "zemb-hostsim: cannot write %s: %s\n", path.c_str(),
                 zemb::platform::ErrorText(zemb::platform::LastError()).c_str());
  }
}

// The value of field `number` in `record` under `layout`, or "-".
std::string FieldValue(const RecordLayout& layout, int number, const uint8_t* record, size_t size) {
  for (int i = 0; i < layout.entry_count - 1; ++i) {
    const FieldDef& def = layout.entries[i];
    if (def.field_number != number || def.record_offset < 0 || def.byte_length <= 0) continue;
    if (static_cast<size_t>(def.record_offset + def.byte_length) > size) return "-";
    std::string value = zemb::UnpackValue(record + def.record_offset, def);
    return value.empty() ? "-" : value;
  }
  return "-";
}

// Sends `bytes` one at a time, `pause_ms` apart.
bool Dribble(Socket& peer, const std::vector<uint8_t>& bytes, int pause_ms) {
  for (uint8_t byte : bytes) {
    if (Stopping() || !SendAll(peer, &byte, 1)) return false;
    if (pause_ms > 0) zemb::platform::Sleep(static_cast<uint32_t>(pause_ms));
  }
  return true;
}

void ServeMixed(Socket peer, const Options& options, uint64_t index, FILE* record_log,
                FILE* record) {
  const Fault fault = MixedChoice(options.seed, index);
  ++fault_counts[static_cast<size_t>(fault)];
  const char* name = kFaultNames[static_cast<size_t>(fault)];
  std::vector<uint8_t> message;
  size_t prefix = 0;
  int code = -1;
  std::string key = "-";
  std::string authorisation = "-";
  size_t sent = 0;

  if (fault != Fault::kRefuse && ReadRequestMessage(peer, &message, &prefix)) {
    if (record_log != nullptr) {
      std::lock_guard<std::mutex> guard(output_lock);
      std::fprintf(record_log, "%s\n", Hex(message).c_str());
      std::fflush(record_log);
    }
    const uint8_t* header = message.data() + prefix;
    code = header[2];
    const int row = zemb::FindTransaction(code);
    if (row >= 0) {
      const TransactionDef& def = zemb::TransactionCatalogue[row];
      const uint8_t* request = header + kHeaderLength;
      const size_t request_size = message.size() - prefix - kHeaderLength;
      key = FieldValue(def.request_layout, options.key_field, request, request_size);

      Options answer_options = options;
      answer_options.code = fault == Fault::kDecline ? "05" : "00";
      std::vector<uint8_t> record_bytes = BuildRecord(def, answer_options, request, request_size);
      Cut cut = Cut::kWhole;
      switch (fault) {
        case Fault::kHalf:
          cut = Cut::kHalf;
          break;
        case Fault::kOversize:
          cut = Cut::kOversize;
          break;
        case Fault::kZeroLength:
          cut = Cut::kZeroLength;
          break;
        case Fault::kGarbage: {
          uint64_t state = options.seed ^ (index * 0x2545F4914F6CDD1Dull);
          for (uint8_t& b : record_bytes) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>(state >> 56);
          }
          break;
        }
        case Fault::kApprove:
        case Fault::kDribble:
          authorisation = FieldValue(def.response_layout, kAuthorisationField, record_bytes.data(),
                                     record_bytes.size());
          break;
        default:
          break;
      }
      const std::vector<uint8_t> answer = FrameAnswer(header, prefix, def, record_bytes, cut);

      switch (fault) {
        case Fault::kSilence:
          break;
        case Fault::kReset: {
          peer.SetResetOnClose();
          break;
        }
        case Fault::kDribble:
          if (Dribble(peer, answer, options.dribble_ms)) sent = answer.size();
          break;
        default:
          if (SendAll(peer, answer.data(), answer.size())) sent = answer.size();
          break;
      }
    }
  }

  {
    std::lock_guard<std::mutex> guard(output_lock);
    if (record != nullptr) {
      const std::string code_text = code < 0 ? "-" : std::to_string(code);
      std::fprintf(record, "%llu %s %s %s %s\n", static_cast<unsigned long long>(index),
                   code_text.c_str(), key.c_str(), name, authorisation.c_str());
      std::fflush(record);
    }
    std::printf("exchange code=%d in=%zu out=%zu mode=mixed choice=%s\n", code, message.size(),
                sent, name);
    std::fflush(stdout);
  }
  if (fault == Fault::kSilence) WaitPeerClosed(peer);
  if (options.count > 0 && ++exchanges >= options.count) count_reached = true;
}

// Prints the first `count` choices of `seed`, one name a line.
void PrintPlan(uint64_t seed, long count) {
  for (long i = 0; i < count; ++i) {
    std::printf("%s\n",
                kFaultNames[static_cast<size_t>(MixedChoice(seed, static_cast<uint64_t>(i)))]);
  }
}

// Four decimal parts 0 to 255, as inet_pton reads an IPv4 address; the
// address in network byte order.
bool ParseDottedQuad(const std::string& text, uint32_t& address) {
  uint8_t parts[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != '.')) return false;
    size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    }
    const size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    parts[i] = static_cast<uint8_t>(value);
  }
  if (at != text.size()) return false;
  std::memcpy(&address, parts, sizeof address);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int rc = ParseOptions(argc, argv, &options); rc != kParsed) return rc;
  if (options.plan > 0) {
    PrintPlan(options.seed, options.plan);
    return 0;
  }

  // SIGINT and SIGTERM (Windows: Ctrl+C, Ctrl+Break) stop it; so does SIGHUP.
  zemb::platform::HandleControlSignals([](zemb::platform::ControlSignal) { signalled = true; });

  uint32_t address = 0;
  if (!ParseDottedQuad(options.bind, address)) {
    std::fprintf(stderr, "zemb-hostsim: bad IPv4 address '%s'\n", options.bind.c_str());
    return 2;
  }
  Socket listener = Socket::CreateTcp();
  if (!listener.valid() || !listener.Listen(address, static_cast<uint16_t>(options.port))) {
    std::fprintf(stderr, "zemb-hostsim: cannot listen on %s:%d: %s\n", options.bind.c_str(),
                 options.port,
                 zemb::platform::ErrorText(zemb::platform::LastError()).c_str());
    return 1;
  }

  std::unique_ptr<FILE, int (*)(FILE*)> record_log(nullptr, &std::fclose);
  if (!options.record_log.empty()) {
    record_log.reset(std::fopen(options.record_log.c_str(), kAppendMode));
    if (!record_log) {
      std::fprintf(stderr, "zemb-hostsim: cannot open %s: %s\n", options.record_log.c_str(),
                   zemb::platform::ErrorText(zemb::platform::LastError()).c_str());
      return 1;
    }
  }

  std::unique_ptr<FILE, int (*)(FILE*)> record(nullptr, &std::fclose);
  if (!options.record.empty()) {
    record.reset(std::fopen(options.record.c_str(), kAppendMode));
    if (!record) {
      std::fprintf(stderr, "zemb-hostsim: cannot open %s: %s\n", options.record.c_str(),
                   zemb::platform::ErrorText(zemb::platform::LastError()).c_str());
      return 1;
    }
  }

  std::printf("listening on %s:%d\n", options.bind.c_str(), listener.LocalPort());
  std::fflush(stdout);

  // Connections run on detached threads, so that a long run keeps no
  // finished thread; the count of those still running is waited for at exit.
  std::atomic<long> running{0};
  uint64_t accepted = 0;
  while (!Stopping() && !count_reached) {
    if (listener.WaitReadable(kPollSliceMs) <= 0) continue;
    Socket peer = listener.Accept();
    if (!peer.valid()) continue;
    ++running;
    const uint64_t index = accepted++;
    auto connection = std::make_shared<Socket>(std::move(peer));
    const bool started = zemb::platform::StartDetachedThread(
        [&, index, connection] {
          if (options.mode == Mode::kMixed) {
            ServeMixed(std::move(*connection), options, index, record_log.get(), record.get());
          } else {
            Serve(std::move(*connection), options, record_log.get());
          }
          --running;
        },
        0);
    if (!started) {
      --running;
      std::fprintf(stderr, "zemb-hostsim: cannot start a thread for connection %llu\n",
                   static_cast<unsigned long long>(index));
    }
  }
  listener.Close();
  while (running > 0) zemb::platform::Sleep(10);
  if (options.mode == Mode::kMixed) {
    std::printf("%s\n", CountsLine().c_str());
    std::fflush(stdout);
    if (!options.counts.empty()) WriteCounts(options.counts);
  }
  return 0;
}
