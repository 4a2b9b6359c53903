#ifndef PILOTDESK_PEER_ANSWER_H_
#define PILOTDESK_PEER_ANSWER_H_

#include <string>
#include <string_view>

namespace zemb::pilotdesk {

// What the stand-in peer makes of one request.
struct PeerAnswer {
  std::string kind;  // "RECUPERACAO", "CONFIRMACAO" or "INVALIDO"
  std::string text;  // the INTPOS.002 contents, CR LF lines
};

// Answers `request` (the text of INTPOS.001). A retrieval gets an AUTORIZACAO
// section with two products and one prescription, a confirmation gets a
// CONFIRMACAO section with two products; with a non-empty `message` either
// gets that operator message only. `clock` ("HH:MM:SS") completes the
// authorisation's date and time. The password is never echoed.
PeerAnswer AnswerRequest(std::string_view request, std::string_view message,
                         std::string_view clock);

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_PEER_ANSWER_H_
