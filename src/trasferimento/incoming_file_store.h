#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "host/command_result.h"

namespace veltra::trasferimento {

/// The file reception in progress (at most one), behind one mutex.
class IncomingFileStore {
 public:
  /// `file_apri`, once the control gate has passed.
  CommandResult apri(const std::string& nome, uint64_t byte);
  CommandResult pezzo(const std::string& b64);
  CommandResult chiudi();
  CommandResult annulla();

 private:
  std::mutex mu_;
};

}  // namespace veltra::trasferimento
