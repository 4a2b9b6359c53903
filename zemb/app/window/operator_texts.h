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
// A console's hint, below "ZEMB", while no server holds the directory.
inline constexpr char kConsoleStoppedHint[] = "Servidor parado";

// Logged (Windows-1252) when the desktop has no notification area.
inline constexpr char kNoTrayNotice[] =
    "Bandeja do sistema indispon\xEDvel: janela minimizada na barra de tarefas";

// The console's lines (Windows-1252 printf formats), shown when the window shows a server of
// another process.
inline constexpr char kConsoleFirstLine[] =
    "Console do servidor ZEMB: processo %lld em %s. Fechar esta janela n\xE3o encerra o "
    "servidor.";
inline constexpr char kConsoleNoServerLine[] =
    "Console do servidor ZEMB em %s: nenhum servidor em execu\xE7\xE3o. Fechar esta janela n\xE3o "
    "encerra o servidor.";
inline constexpr char kConsoleStoppedLine[] = "*** Servidor ZEMB (processo %lld) parado";
inline constexpr char kConsoleStartedLine[] =
    "Servidor ZEMB iniciado novamente: processo %lld em %s";
inline constexpr char kConsoleNoLogLine[] =
    "Servidor sem log (Errlog em zemb.ini): s\xF3 as contagens s\xE3o mostradas";
inline constexpr char kConsoleUnreadableLogLine[] = "Sem permiss\xE3o de leitura do log %s";

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_OPERATOR_TEXTS_H_
