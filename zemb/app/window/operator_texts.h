#ifndef ZEMB_APP_WINDOW_OPERATOR_TEXTS_H_
#define ZEMB_APP_WINDOW_OPERATOR_TEXTS_H_

// The operator window's fixed texts and sizes, shown alike by every toolkit's
// view. Texts are UTF-8; "&" marks a menu item's access key.

namespace zemb {

inline constexpr char kWindowClass[] = "TfrmMain";
inline constexpr int kClientWidth = 649;
inline constexpr int kClientHeight = 465;
inline constexpr int kTickMs = 1000;  // Timer1 and the tray icon's animation

inline constexpr char kArquivoText[] = "&Arquivo";
inline constexpr char kSairText[] = "&Sair";
inline constexpr char kAbrirText[] = "&Abrir janela ZEMB";
inline constexpr char kEncerrarText[] = "&Encerrar ZEMB";
inline constexpr char kTrayHintText[] = "ZEMB";

// Logged (Windows-1252) when the desktop has no notification area.
inline constexpr char kNoTrayNotice[] =
    "Bandeja do sistema indispon\xEDvel: janela minimizada na barra de tarefas";

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_OPERATOR_TEXTS_H_
