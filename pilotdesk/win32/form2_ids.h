#ifndef PILOTDESK_WIN32_FORM2_IDS_H_
#define PILOTDESK_WIN32_FORM2_IDS_H_

// The Win32 window's class, title and control identifiers, for the window and
// for the tests that drive it from another process.

namespace zemb::pilotdesk {

inline constexpr wchar_t kForm2Class[] = L"TForm2";
inline constexpr wchar_t kForm2Title[] = L"Form2";
inline constexpr wchar_t kMessageBoxTitle[] = L"pilotdesk";

enum Form2Control : int {
  kBevel1 = 100,
  kEdtCnpj,
  kEdtUsuario,
  kEdtSenha,
  kEdtCartao,
  kEdtAutorizacao,
  kEdtData,
  kLinkLabel1,
  kButton1,
  kButton2,
  kPageControl1,
  kMemo1,
  kMemo2,
  kTimerResposta,  // the timer's identifier
  kLabelBase = 200,  // the label of control N is kLabelBase + (N - kBevel1)
};

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_WIN32_FORM2_IDS_H_
