#ifndef ZEMB_APP_SERVER_THREAD_H_
#define ZEMB_APP_SERVER_THREAD_H_

namespace zemb {

// The server's main routine: checks the catalogue, loads the settings and
// loops for ever claiming request files and starting one worker per file.
// Returns only after a server-level failure (logged, then a 10 s wait).
void ServerMain();

}  // namespace zemb

#endif  // ZEMB_APP_SERVER_THREAD_H_
