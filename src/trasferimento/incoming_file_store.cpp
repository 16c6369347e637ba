#include "trasferimento/incoming_file_store.h"

namespace veltra::trasferimento {

// Placeholder until the file store lands.
CommandResult IncomingFileStore::apri(const std::string&, uint64_t) {
  return CommandResult::failure("non ancora disponibile");
}
CommandResult IncomingFileStore::pezzo(const std::string&) {
  return CommandResult::failure("nessun trasferimento aperto");
}
CommandResult IncomingFileStore::chiudi() { return CommandResult::failure("nessun trasferimento aperto"); }
CommandResult IncomingFileStore::annulla() { return CommandResult::success(); }

}  // namespace veltra::trasferimento
