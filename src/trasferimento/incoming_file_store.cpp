/*
 * Receives one file at a time: a reception is opened under a partial name, fed with batches that
 * are written and hashed in order, then either moved to a final name or deleted. The commands take
 * the mutex through locked() and leave the work to the *_locked methods, which expect it to be
 * held. They share open_: apri() fills it, each appended batch advances its count and hash, and
 * chiudi() or annulla() empties it.
 */
#include "trasferimento/incoming_file_store.h"

#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/utf8.h"
#include "common/utf8_path.h"
#include "core/diag.h"
#include "platform/download_folder.h"
#include "trasferimento/file_name.h"

namespace veltra::trasferimento {
namespace {

constexpr const char* kUnusable = "stato non leggibile";
constexpr const char* kTooManyNames = "troppi file con lo stesso nome";

namespace fs = std::filesystem;

/// Candidate n (1 to kMaxCandidates) for a cleaned name.
std::string candidate_name(const std::string& cleaned, int n) {
  return n == 1 ? cleaned : numbered_name(cleaned, n);
}

/// Whether anything, even a dangling link, has this name. A name that cannot
/// be looked at counts as taken.
bool name_taken(const fs::path& path) {
  std::error_code ec;
  // symlink_status() looks at the link itself, and a lookup that fails for another reason than
  // absence yields a type other than not_found.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

/// A file name as UTF-8 bytes, on every platform.
std::string name_of(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

std::filesystem::path download_folder() {
  return platform::user_home() / "Downloads" / "Veltra";
}

void remove_leftover_partials(const std::filesystem::path& folder) {
  // Collected first, so that no entry is removed while the directory is still being iterated. A
  // folder that cannot be opened sets `ec` and leaves the list empty.
  std::vector<fs::path> partials;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_partial_name(name_of(it->path()))) partials.push_back(it->path());
  for (const fs::path& partial : partials) {
    if (!remove_abandoned(partial)) continue;
    const std::string name = name_of(partial);
    // Drops the leading dot and the suffix, so the line names the final path the file was meant
    // for.
    const std::string meant_for = name.substr(1, name.size() - 1 - kPartialSuffix.size());
    diag::out("[file] rimosso il parziale lasciato da un'esecuzione interrotta: {}",
              utf8::from_path(folder / utf8::to_path(meant_for)));
  }
}

// Runs `body` under the mutex, which is not recursive, so a body must not call a method that
// locks. An exception sets unusable_, which nothing here clears; from then on each call gets
// `when_unusable` without running its body.
template <class Body>
CommandResult IncomingFileStore::locked(Body&& body, CommandResult when_unusable) {
  std::lock_guard lock(mu_);
  if (unusable_) return when_unusable;
  try {
    return body();
  } catch (const std::exception& e) {
    unusable_ = true;
    if (open_) {
      open_->file.discard();
      open_.reset();
    }
    diag::err("[file] stato della ricezione perso: {}", e.what());
    return when_unusable;
  }
}

CommandResult IncomingFileStore::apri(const std::string& nome, uint64_t byte) {
  // ceiling_ is const, so it can be read without the lock.
  if (byte > ceiling_)
    return CommandResult::failure(
        fmt::format("file troppo grande: {} byte, il tetto e' {}", byte, ceiling_));
  return locked([&] { return open_locked(nome, byte); }, CommandResult::failure(kUnusable));
}

CommandResult IncomingFileStore::open_locked(const std::string& nome, uint64_t byte) {
  if (open_) return CommandResult::failure("un trasferimento e' gia' aperto");

  const std::filesystem::path folder = download_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The second !ec keeps an error from is_directory() itself, rather than overwriting it with
  // not_a_directory.
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return CommandResult::failure("cartella non creata: " + ec.message());

  const std::string cleaned = clean_name(nome);
  // If "a.pdf" exists and "a (2).pdf" is reserved by a partial file, the reception gets "a
  // (3).pdf".
  for (int candidate = 1; candidate <= kMaxCandidates; ++candidate) {
    const std::string name = candidate_name(cleaned, candidate);
    const fs::path path = folder / utf8::to_path(name);
    if (name_taken(path)) continue;
    // Creating the partial name reserves the final one: another reception, in
    // this or another instance, finds it taken and goes on to the next number.
    FileCreation created = ReceivedFile::create_new(folder / utf8::to_path(partial_name(name)));
    if (created.exists) continue;
    if (!created.file) return CommandResult::failure("apertura fallita: " + created.error);
    if (name_taken(path)) {  // taken between the first look and the reservation
      created.file->discard();
      continue;
    }
    std::string shown = utf8::from_path(path);
    // `shown` is copied here because the answer below moves it away. The number is incremented
    // first, so receptions count from 1 and none repeats within this store.
    open_.emplace(Reception{path, shown, cleaned, candidate, std::move(*created.file), 0, byte,
                            Sha256(), ++receptions_});
    diag::out("[file] ricezione aperta: {}", shown);
    return CommandResult::success(std::move(shown));
  }
  return CommandResult::failure(kTooManyNames);
}

CommandResult IncomingFileStore::pezzo(const std::string& b64) {
  // Decoding needs no shared state and stays outside the lock; an unreadable batch leaves the
  // reception open and unchanged.
  const Expected<std::vector<uint8_t>> bytes = base64::decode(b64);
  if (!bytes) return CommandResult::failure("pezzo illeggibile: " + bytes.error());
  return locked([&] { return append_locked(*bytes); }, CommandResult::failure(kUnusable));
}

std::optional<uint64_t> IncomingFileStore::open_reception() {
  std::lock_guard lock(mu_);
  // The reception may end as soon as the lock is released, which is why append() compares the
  // number again.
  if (unusable_ || !open_) return std::nullopt;
  return open_->number;
}

CommandResult IncomingFileStore::append(uint64_t reception, std::span<const uint8_t> bytes) {
  return locked(
      [&] {
        // Checked under the same lock as the write, so late bytes cannot land in a file opened
        // afterwards.
        if (!open_ || open_->number != reception) return CommandResult::failure(kNothingOpen);
        return append_locked(bytes);
      },
      CommandResult::failure(kUnusable));
}

CommandResult IncomingFileStore::append_locked(std::span<const uint8_t> bytes) {
  if (!open_) return CommandResult::failure(kNothingOpen);
  // `received` never exceeds the ceiling, so the subtraction cannot wrap, while adding the sizes
  // could. With a ceiling of 100 and 90 received, 10 bytes pass and 11 are refused. Bytes beyond
  // the announced size are only detected at close.
  if (bytes.size() > ceiling_ - open_->received)
    return CommandResult::failure("superato il tetto di dimensione");
  if (Status written = open_->file.write_at(open_->received, bytes); !written)
    return CommandResult::failure("scrittura fallita: " + written.error());
  // Count and hash advance only after a successful write, so after a failed one the next batch
  // goes to the same offset.
  open_->received += bytes.size();
  open_->hash.update(bytes);
  return CommandResult::success();
}

CommandResult IncomingFileStore::chiudi() {
  return locked([&] { return close_locked(); }, CommandResult::failure(kUnusable));
}

CommandResult IncomingFileStore::close_locked() {
  if (!open_) return CommandResult::failure(kNothingOpen);
  // Moved out first, so whatever the outcome, no reception is open afterwards and apri() can start
  // another.
  Reception r = std::move(*open_);
  open_.reset();

  // A file that may not have reached the disk whole is not kept either.
  Status flushed = r.file.flush();
  // The size is asked for only after a successful flush; the 0 is a filler that the next test
  // never lets through.
  Expected<uint64_t> on_disk = flushed ? r.file.size() : Expected<uint64_t>(0);
  if (!flushed || !on_disk) {
    r.file.discard();
    return CommandResult::failure("chiusura fallita: " +
                                  (!flushed ? flushed.error() : on_disk.error()));
  }
  // Both counts must match the announcement: the bytes accepted in batches and the size the file
  // reports.
  if (r.received == r.expected && *on_disk == r.expected) return keep(r);
  r.file.discard();
  return CommandResult::failure(
      fmt::format("trasferimento incompleto: {} byte su {}, il parziale e' stato rimosso",
                  r.received, r.expected));
}

CommandResult IncomingFileStore::keep(Reception& r) {
  // Normally the reserved name is free; should anything else have taken it
  // meanwhile, the file gets the next free number rather than replacing it.
  const fs::path folder = r.path.parent_path();
  for (int candidate = r.candidate; candidate <= kMaxCandidates; ++candidate) {
    fs::path path = r.path;
    // The first pass skips the lookups because this reception's own partial file would make its
    // name look reserved; move_to() reports whether the final name is taken. Later numbers were
    // never reserved, so both their final and partial names must be free.
    if (candidate != r.candidate) {
      const std::string name = candidate_name(r.cleaned, candidate);
      path = folder / utf8::to_path(name);
      if (name_taken(path) || name_taken(folder / utf8::to_path(partial_name(name)))) continue;
    }
    const FileMove moved = r.file.move_to(path);
    if (moved.name_taken) continue;
    if (!moved.moved) {
      r.file.discard();
      return CommandResult::failure("chiusura fallita: " + moved.error);
    }
    if (path != r.path) r.shown = utf8::from_path(path);
    diag::out("[file] ricevuto {} ({} byte)", r.shown, r.received);
    r.file.close();
    // Copies `shown` before the answer moves it, and replaces the previous record only once the
    // move has succeeded.
    last_kept_ = KeptFile{r.shown, r.received, r.hash.hex()};
    return CommandResult::success(std::move(r.shown));
  }
  // With every number up to kMaxCandidates taken, even a complete file is deleted.
  r.file.discard();
  return CommandResult::failure(kTooManyNames);
}

CommandResult IncomingFileStore::annulla() {
  // Answers success with nothing open, and also when the store is unusable.
  return locked(
      [&] {
        if (open_) {
          Reception r = std::move(*open_);
          open_.reset();
          r.file.discard();
          diag::out("[file] ricezione annullata: {}", r.shown);
        }
        return CommandResult::success();
      },
      CommandResult::success());
}

std::optional<KeptFile> IncomingFileStore::last_kept() {
  // Does not go through locked(), so the last kept file can still be read after the store has
  // become unusable.
  std::lock_guard lock(mu_);
  return last_kept_;
}

}  // namespace veltra::trasferimento
