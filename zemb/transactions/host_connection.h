#ifndef ZEMB_TRANSACTIONS_HOST_CONNECTION_H_
#define ZEMB_TRANSACTIONS_HOST_CONNECTION_H_

#include "zemb/core/server_config.h"
#include "zemb/platform/socket.h"

namespace zemb {

// Connects to the first address of `group` that accepts, starting with the
// group's current one; each failed address moves the current index on for
// every user of the group. `connect_timeout` is in seconds per attempt.
// Returns a connected socket in non-blocking mode. Throws Erro
// "*ZEMB* Sem endereco IP valido" for a group without addresses and
// "00 *ZEMB* Erro na comunicação(Conexão)" when every attempt failed.
// Thread-safe: the group is read and advanced only under its lock, which is
// never held during an attempt.
platform::Socket ConnectGroup(AddressGroup& group, int connect_timeout);

// One attempt to entry `index` of `group`, waiting at most `connect_timeout`
// seconds. Logs its failure ("<host>, <context> Error = <code>") and returns
// an invalid socket then; never throws.
platform::Socket ConnectAddress(AddressGroup& group, int index, int connect_timeout);

// A wait of `seconds` in milliseconds: 0 for none or less, at most INT_MAX.
int SecondsToMs(int seconds);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_HOST_CONNECTION_H_
