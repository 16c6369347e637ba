#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/command_result.h"
#include "platform/received_file.h"

namespace veltra::trasferimento {

// The store writes through the platform's received-file seam.
using platform::FileCreation;
using platform::ReceivedFile;
using platform::remove_quietly;

/// Ceiling for the announced size and for the bytes written to one file.
inline constexpr uint64_t kMaxBytes = 209715200;

/// Where received files go: base/Downloads/Veltra, base as platform::user_home().
std::filesystem::path download_folder();

/// The file reception in progress (at most one), behind one mutex that each
/// command holds while it works. A file is kept only when it is closed with
/// exactly the announced number of bytes; every other end deletes it.
///
/// The commands are called on the UI thread; the lock makes them safe anywhere.
/// If a command fails unexpectedly (an exception) while holding the lock, the
/// open file is deleted and the store refuses further work ("stato non leggibile").
class IncomingFileStore {
 public:
  IncomingFileStore() = default;
  /// A store with another ceiling than kMaxBytes (for tests).
  explicit IncomingFileStore(uint64_t ceiling) : ceiling_(ceiling) {}

  /// `file_apri`, once the control gate has passed: the path of the new file.
  CommandResult apri(const std::string& nome, uint64_t byte);
  /// `file_pezzo`: appends a Base64 batch.
  CommandResult pezzo(const std::string& b64);
  /// `file_chiudi`: the path of the finished file.
  CommandResult chiudi();
  /// `file_annulla`: never fails.
  CommandResult annulla();

 private:
  struct Reception {
    std::filesystem::path path;
    std::string shown;  // the path as text
    ReceivedFile file;
    uint64_t received = 0;
    uint64_t expected = 0;
  };

  template <class Body>
  CommandResult locked(Body&& body, CommandResult when_unusable);
  CommandResult open_locked(const std::string& nome, uint64_t byte);
  CommandResult close_locked();

  const uint64_t ceiling_ = kMaxBytes;
  std::mutex mu_;
  bool unusable_ = false;
  std::optional<Reception> open_;
};

}  // namespace veltra::trasferimento
