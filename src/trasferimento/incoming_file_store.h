#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/sha256.h"
#include "core/command_result.h"
#include "platform/received_file.h"

namespace veltra::trasferimento {

// The store writes through the platform's received-file seam.
using platform::FileCreation;
using platform::FileMove;
using platform::ReceivedFile;
using platform::remove_abandoned;

/// The answer to bytes, or a close, when no reception is open.
inline constexpr const char* kNothingOpen = "nessun trasferimento aperto";

/// Ceiling for the announced size and for the bytes written to one file.
inline constexpr uint64_t kMaxBytes = 209715200;

/// Where received files go: base/Downloads/Veltra, base as platform::user_home().
std::filesystem::path download_folder();

/// Removes, from `folder`, the partial files that receptions of earlier runs
/// left behind (the program was killed while receiving), and only those: files
/// held by a reception in progress, in this or another running instance, stay.
/// Writes one "[file] " line for each file removed. Run at start-up.
void remove_leftover_partials(const std::filesystem::path& folder);

/// A file the store kept: its full path as text, its size and the SHA-256 of
/// the bytes written, computed as the batches were written.
struct KeptFile {
  std::string path;
  uint64_t bytes = 0;
  std::string sha256;
};

/// The file reception in progress (at most one), behind one mutex that each
/// command holds while it works. A file is kept only when it is closed with
/// exactly the announced number of bytes; every other end deletes it.
///
/// Nothing under a final name ever holds part of a file: `file_apri` chooses
/// the final name and reserves it by creating its partial name (partial_name)
/// exclusively; the bytes go there, and only `file_chiudi`, once the size is
/// right, moves the file to its final name, never replacing anything. Should
/// something else have taken the final name meanwhile, the next free number is
/// used and `file_chiudi` answers that path. A partial file whose process was
/// killed stays under its partial name until remove_leftover_partials().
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
  /// The reception open now, as a number no other reception of this store
  /// has: bytes that come outside the commands name it (append()). None when
  /// nothing is open.
  std::optional<uint64_t> open_reception();
  /// Appends a batch to `reception` while it is still the open one, under the
  /// rules of `file_pezzo`; "nessun trasferimento aperto" once it has ended,
  /// even when another has been opened since.
  CommandResult append(uint64_t reception, std::span<const uint8_t> bytes);
  /// `file_chiudi`: the path of the finished file.
  CommandResult chiudi();
  /// `file_annulla`: never fails.
  CommandResult annulla();

  /// The file the last successful `file_chiudi` kept, if any.
  std::optional<KeptFile> last_kept();

 private:
  struct Reception {
    std::filesystem::path path;  // the final name, chosen when the file was opened
    std::string shown;           // the path as text
    std::string cleaned;         // the cleaned name and the candidate it took
    int candidate = 1;
    ReceivedFile file;  // under the partial name until the file is complete
    uint64_t received = 0;
    uint64_t expected = 0;
    Sha256 hash{};  // of the bytes written so far
    uint64_t number = 0;
  };

  template <class Body>
  CommandResult locked(Body&& body, CommandResult when_unusable);
  CommandResult open_locked(const std::string& nome, uint64_t byte);
  CommandResult close_locked();
  CommandResult keep(Reception& r);
  CommandResult append_locked(std::span<const uint8_t> bytes);

  const uint64_t ceiling_ = kMaxBytes;
  std::mutex mu_;
  bool unusable_ = false;
  std::optional<Reception> open_;
  uint64_t receptions_ = 0;  // opened so far: the last one's number
  std::optional<KeptFile> last_kept_;
};

}  // namespace veltra::trasferimento
