#ifndef ZEMB_APP_WINDOW_PREVIEW_SERVER_H_
#define ZEMB_APP_WINDOW_PREVIEW_SERVER_H_

namespace zemb {

// Stands in for the server in the window previews: logs a few sample lines
// (one with Windows-1252 letters) as the server would, then waits for ever.
void PreviewServer();

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_PREVIEW_SERVER_H_
