#include "trasferimento/incoming_file_store.h"

#include <exception>
#include <system_error>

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
constexpr const char* kNothingOpen = "nessun trasferimento aperto";

}  // namespace

std::filesystem::path download_folder() {
  return platform::user_home() / "Downloads" / "Veltra";
}

template <class Body>
CommandResult IncomingFileStore::locked(Body&& body, CommandResult when_unusable) {
  std::lock_guard lock(mu_);
  if (unusable_) return when_unusable;
  try {
    return body();
  } catch (const std::exception& e) {
    unusable_ = true;
    if (open_) {
      open_->file.close();
      remove_quietly(open_->path);
      open_.reset();
    }
    diag::err("[file] stato della ricezione perso: {}", e.what());
    return when_unusable;
  }
}

CommandResult IncomingFileStore::apri(const std::string& nome, uint64_t byte) {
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
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return CommandResult::failure("cartella non creata: " + ec.message());

  const std::string cleaned = clean_name(nome);
  for (int attempt = 1; attempt <= kMaxCandidates; ++attempt) {
    const std::filesystem::path path =
        folder / utf8::to_path(attempt == 1 ? cleaned : numbered_name(cleaned, attempt));
    FileCreation created = ReceivedFile::create_new(path);
    if (created.exists) continue;
    if (!created.file) return CommandResult::failure("apertura fallita: " + created.error);
    std::string shown = utf8::from_path(path);
    open_.emplace(Reception{path, shown, std::move(*created.file), 0, byte});
    diag::out("[file] ricezione aperta: {}", shown);
    return CommandResult::success(std::move(shown));
  }
  return CommandResult::failure("troppi file con lo stesso nome");
}

CommandResult IncomingFileStore::pezzo(const std::string& b64) {
  const Expected<std::vector<uint8_t>> bytes = base64::decode(b64);
  if (!bytes) return CommandResult::failure("pezzo illeggibile: " + bytes.error());
  return locked(
      [&] {
        if (!open_) return CommandResult::failure(kNothingOpen);
        if (bytes->size() > ceiling_ - open_->received)
          return CommandResult::failure("superato il tetto di dimensione");
        if (Status written = open_->file.write_at(open_->received, *bytes); !written)
          return CommandResult::failure("scrittura fallita: " + written.error());
        open_->received += bytes->size();
        return CommandResult::success();
      },
      CommandResult::failure(kUnusable));
}

CommandResult IncomingFileStore::chiudi() {
  return locked([&] { return close_locked(); }, CommandResult::failure(kUnusable));
}

CommandResult IncomingFileStore::close_locked() {
  if (!open_) return CommandResult::failure(kNothingOpen);
  Reception r = std::move(*open_);
  open_.reset();

  // A file that may not have reached the disk whole is not kept either.
  Status flushed = r.file.flush();
  Expected<uint64_t> on_disk = flushed ? r.file.size() : Expected<uint64_t>(0);
  if (!flushed || !on_disk) {
    r.file.close();
    remove_quietly(r.path);
    return CommandResult::failure("chiusura fallita: " +
                                  (!flushed ? flushed.error() : on_disk.error()));
  }
  if (r.received == r.expected && *on_disk == r.expected) {
    diag::out("[file] ricevuto {} ({} byte)", r.shown, r.received);
    r.file.close();
    return CommandResult::success(std::move(r.shown));
  }
  remove_quietly(r.path);
  r.file.close();
  return CommandResult::failure(
      fmt::format("trasferimento incompleto: {} byte su {}, il parziale e' stato rimosso",
                  r.received, r.expected));
}

CommandResult IncomingFileStore::annulla() {
  return locked(
      [&] {
        if (open_) {
          Reception r = std::move(*open_);
          open_.reset();
          r.file.close();
          remove_quietly(r.path);
          diag::out("[file] ricezione annullata: {}", r.shown);
        }
        return CommandResult::success();
      },
      CommandResult::success());
}

}  // namespace veltra::trasferimento
