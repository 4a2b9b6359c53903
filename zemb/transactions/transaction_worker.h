#ifndef ZEMB_TRANSACTIONS_TRANSACTION_WORKER_H_
#define ZEMB_TRANSACTIONS_TRANSACTION_WORKER_H_

#include <memory>

#include "zemb/core/worker_slot.h"

namespace zemb {

// Answers one claimed request from start to end: reads it, writes the status
// file, checks the transaction and its establishment file, exchanges it with
// the host and writes the response file, positive or negative; last, sweeps
// processed request files. Every per-request failure becomes the negative
// answer; nothing escapes to the caller.
void TransactionWorker(std::unique_ptr<WorkerSlot> slot);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_TRANSACTION_WORKER_H_
