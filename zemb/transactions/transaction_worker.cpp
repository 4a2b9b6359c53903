#include "zemb/transactions/transaction_worker.h"

#include <exception>
#include <string>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/housekeeping.h"
#include "zemb/core/server_config.h"
#include "zemb/integrity/establishment_file.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/host_exchange.h"
#include "zemb/transactions/negative_answer.h"
#include "zemb/transactions/request_reader.h"

namespace zemb {
namespace {

constexpr int kMaxEstablishmentIndex = 9;
constexpr char kInternalError[] = "*ZEMB* Erro interno";

// Steps that may fail for this request alone; each failure raises Erro.
void CheckAndExchange(FieldMap& map, ServerConfig& config) {
  if (map.catalogueRow < 0) {
    throw Erro::Format("*ZEMB* Campo [%03d-%03d = %02d] invalido", 11, 0, map.transactionCode);
  }
  if (map.establishmentIndex < 0 || map.establishmentIndex > kMaxEstablishmentIndex) {
    throw Erro::Format("*ZEMB* Campo [%03d-%03d = %02d] invalido", 383, 0, map.establishmentIndex);
  }
  const TransactionDef& row = TransactionCatalogue[map.catalogueRow];
  const std::string path = config.ParamFilePath(row.paramGroup, map.establishmentIndex);
  CheckEstablishmentFile(path, map);
  HostExchange(map, config.Addresses(row.addressGroup), config.TOutCnf(), config.TOutCnx(),
               config.NameWidth());
}

}  // namespace

void TransactionWorker(std::unique_ptr<WorkerSlot> slot) {
  ServerConfig& config = slot->config;
  try {
    FieldMap map;
    if (ReadRequest(map, std::move(slot->request)) &&
        WriteStatus(map, config.OutputDir(), config.NameWidth())) {
      try {
        CheckAndExchange(map, config);
      } catch (const Erro& e) {
        BuildNegativeAnswer(map, e.what(), config.NameWidth());
      } catch (const std::exception&) {
        // Anything else (memory exhaustion) still gets its negative answer.
        BuildNegativeAnswer(map, kInternalError, config.NameWidth());
      }
      WriteResponse(map, config.OutputDir(), config.NameWidth());
    }
  } catch (const std::exception& e) {
    GravaLog("*** %s: %s", kInternalError, e.what());
  }
  slot->in_flight.Release();
  SweepProcessed(config.InputDir(), config.SweepMask(), config.NameWidth());
}

}  // namespace zemb
