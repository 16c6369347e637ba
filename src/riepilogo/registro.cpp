/*
 * Keeps a journal of the running session on disk and turns it into the receipt. An event goes
 * through a check and a time stamp, then to the journal, and joins the list in memory only once it
 * is flushed, so both hold the same events in the same order. An "inizio" must come first; later
 * kinds are refused until a journal is open. At the end the list is rendered to text and written
 * out, and the journal is dropped. After a kill the list is rebuilt from the journal's lines and
 * goes through the same writer.
 */
#include "riepilogo/registro.h"

#include <chrono>
#include <ctime>
#include <span>
#include <system_error>

#include "common/utf8_path.h"
#include "core/diag.h"
#include "platform/download_folder.h"
#include "riepilogo/testo.h"
#include "trasferimento/file_name.h"
#include "trasferimento/incoming_file_store.h"

namespace veltra::riepilogo {
namespace {

namespace fs = std::filesystem;
using platform::ReceivedFile;

// The dot ends the hex escape: a hex digit right after \x7F would be read as part of it.
constexpr std::string_view kSuffissoGiornale = "\x7F.veltra-giornale";
constexpr const char* kNessunRiepilogo = "nessun riepilogo aperto";
/// A journal longer than this is not one the host wrote (kMaxEventi lines of bounded length).
constexpr uint64_t kMaxByteGiornale = 64ull << 20;

// The span only points into `s`, so the string has to outlive the write that uses it.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string name_of(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

// Links are not followed, so a dangling link counts as taken. So does a path whose status can't be
// read: its type is then `none`, not `not_found`.
bool name_taken(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

Status crea_cartella(const fs::path& cartella) {
  std::error_code ec;
  fs::create_directories(cartella, ec);
  // The last `!ec` keeps an error of is_directory itself from being replaced by "not a directory".
  if (!ec && !fs::is_directory(cartella, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return Status::failure("cartella non creata: " + ec.message());
  return Status();
}

/// The events of a journal's text; a line a kill cut short, or one the host
/// could not have written, is left out.
std::vector<Evento> leggi_giornale(std::string_view testo) {
  std::vector<Evento> eventi;
  // One event more than evento() lets a journal hold, which bounds the list whatever the text
  // contains.
  while (!testo.empty() && eventi.size() < kMaxEventi + 1) {
    const size_t fine = testo.find('\n');
    if (fine == std::string_view::npos) break;  // the last line was never finished
    if (std::optional<Evento> e = dal_giornale(testo.substr(0, fine))) {
      // Whatever precedes the first "inizio" is dropped, so the result is either empty or starts
      // as scrivi_riepilogo requires.
      if (!eventi.empty() || e->tipo == Tipo::inizio) eventi.push_back(std::move(*e));
    }
    testo.remove_prefix(fine + 1);
  }
  return eventi;
}

}  // namespace

std::string nome_giornale(const std::string& nome_riepilogo) {
  return "." + nome_riepilogo + std::string(kSuffissoGiornale);
}

bool is_nome_giornale(std::string_view name) {
  // The strict comparison asks for at least one character between the dot and the suffix.
  return name.size() > 1 + kSuffissoGiornale.size() && name.front() == '.' &&
         name.ends_with(kSuffissoGiornale);
}

Istante adesso() {
  const auto now = std::chrono::system_clock::now();
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The offset is the difference between the local and the UTC calendar
  // fields of the same moment (both functions are the C library's own).
  std::tm local{};
  std::tm utc{};
  // Copied at once, because localtime and gmtime may return the same static buffer.
  if (const std::tm* l = std::localtime(&t)) local = *l;
  if (const std::tm* u = std::gmtime(&t)) utc = *u;
  // When the two dates fall in different years, the day-of-year difference is useless and the year
  // gives the sign. With UTC at 23:30 on 31 December and local time at 00:30 on 1 January, giorni
  // is 1 and the offset 1440 + (0 - 23) * 60 + 0 = 60.
  int giorni = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) giorni = local.tm_year > utc.tm_year ? 1 : -1;
  const int minuti =
      giorni * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
  return {ms, minuti};
}

Expected<Riepilogo> scrivi_riepilogo(const fs::path& cartella, const std::vector<Evento>& eventi) {
  if (eventi.empty() || eventi.front().tipo != Tipo::inizio)
    return Expected<Riepilogo>::failure("giornale senza inizio");
  if (Status ok = crea_cartella(cartella); !ok) return Expected<Riepilogo>::failure(ok.error());
  const std::string testo = testo_riepilogo(eventi);
  const std::string base = nome_riepilogo(eventi.front());
  // Each round tries one name, the plain one first. A name is skipped when the final file exists,
  // when its partial file exists, or when the final name is taken just before the move.
  for (int n = 1; n <= trasferimento::kMaxCandidates; ++n) {
    const std::string nome = n == 1 ? base : trasferimento::numbered_name(base, n);
    const fs::path finale = cartella / utf8::to_path(nome);
    if (name_taken(finale)) continue;
    // Written under the partial name, so a kill never leaves half a receipt under its
    // final name: the next start removes the partial and writes it again from the journal.
    platform::FileCreation creato =
        ReceivedFile::create_new(cartella / utf8::to_path(trasferimento::partial_name(nome)));
    if (creato.exists) continue;
    if (!creato.file) return Expected<Riepilogo>::failure("apertura fallita: " + creato.error);
    ReceivedFile& file = *creato.file;
    Status ok = file.write_at(0, bytes_of(testo));
    // Flushed before the move, so the final name appears only once the text has been pushed to the
    // disk.
    if (ok) ok = file.flush();
    if (!ok) {
      file.discard();
      return Expected<Riepilogo>::failure("scrittura fallita: " + ok.error());
    }
    const platform::FileMove spostato = file.move_to(finale);
    // The name was free at the check above but is taken now; the partial file goes and the next
    // number gets a fresh one.
    if (spostato.name_taken) {
      file.discard();
      continue;
    }
    if (!spostato.moved) {
      file.discard();
      return Expected<Riepilogo>::failure("chiusura fallita: " + spostato.error);
    }
    file.close();
    return Riepilogo{utf8::from_path(finale), testo};
  }
  return Expected<Riepilogo>::failure("troppi file con lo stesso nome");
}

Registro::Registro(std::function<fs::path()> cartella, Orologio orologio)
    : cartella_(std::move(cartella)), orologio_(std::move(orologio)) {}

Registro::Registro() : Registro(trasferimento::download_folder, adesso) {}

CommandResult Registro::evento(const nlohmann::json& evento,
                               const std::optional<FileSalvato>& ultimo) {
  Expected<Evento> e = dalla_pagina(evento, orologio_(), ultimo);
  // Checked before anything changes: a malformed "inizio" does not end the session still open.
  if (!e) return CommandResult::failure(e.error());
  if (e->tipo == Tipo::inizio) {
    chiudi_senza_pagina("uscito");  // the page never said the last session ended
    const fs::path cartella = cartella_();
    if (Status ok = crea_cartella(cartella); !ok) return CommandResult::failure(ok.error());
    const fs::path percorso = cartella / utf8::to_path(nome_giornale(nome_riepilogo(*e)));
    platform::FileCreation creato = ReceivedFile::create_new(percorso);
    if (!creato.file)
      return CommandResult::failure(
          "apertura fallita: " +
          (creato.exists ? std::string("il giornale esiste gia'") : creato.error));
    // The offset and the list restart together with the new file; a stale offset would leave a gap
    // at its head.
    giornale_ = std::move(creato.file);
    scritti_ = 0;
    eventi_.clear();
  } else if (!giornale_) {
    return CommandResult::failure(kNessunRiepilogo);
  } else if (eventi_.size() >= kMaxEventi) {
    return CommandResult::failure("riepilogo troppo lungo: l'evento non e' registrato");
  }
  const std::string riga = riga_giornale(*e) + "\n";
  Status ok = giornale_->write_at(scritti_, bytes_of(riga));
  if (ok) ok = giornale_->flush();
  if (!ok) {
    // The list is empty here only while the "inizio" itself is being written, since every later
    // kind finds at least that event in it.
    if (eventi_.empty()) {  // a journal without its start is of no use
      giornale_->discard();
      giornale_.reset();
    }
    return CommandResult::failure("scrittura fallita: " + ok.error());
  }
  // Advanced only after a successful flush, so after a failure the next event is written from the
  // same offset.
  scritti_ += riga.size();
  eventi_.push_back(std::move(*e));
  return CommandResult::success();
}

// Needs an open journal; both callers check for it. The "fine" event is added in memory only and
// never reaches the journal, which is why a journal read back at start-up has no closing event.
Expected<Riepilogo> Registro::finisci(const std::string& motivo) {
  Evento fine;
  fine.quando = orologio_();
  fine.tipo = Tipo::fine;
  fine.motivo = motivo;
  eventi_.push_back(fine);
  Expected<Riepilogo> scritto = scrivi_riepilogo(cartella_(), eventi_);
  // The journal stays only when the receipt could not be written: the next
  // start tries again from it.
  if (scritto)
    giornale_->discard();
  else
    giornale_->close();
  // Cleared whether or not the receipt was written, so the next "inizio" finds no open session.
  giornale_.reset();
  eventi_.clear();
  scritti_ = 0;
  if (scritto)
    diag::out("[riepilogo] scritto: {}", scritto->percorso);
  else
    diag::err("[riepilogo] non scritto: {}", scritto.error());
  return scritto;
}

CommandResult Registro::chiudi(const std::string& motivo) {
  // "interruzione" is a Motivo word, but it belongs to journals finished at start-up, so a live
  // session can't end with it.
  if (!is_motivo(motivo) || motivo == "interruzione")
    return CommandResult::failure("motivo non valido");
  if (!giornale_) return CommandResult::success();
  Expected<Riepilogo> scritto = finisci(motivo);
  if (!scritto) return CommandResult::failure(scritto.error());
  return CommandResult::success({{"percorso", scritto->percorso}, {"testo", scritto->testo}});
}

void Registro::chiudi_senza_pagina(const std::string& motivo) {
  // The result can be ignored here because finisci already logs both outcomes.
  if (giornale_) finisci(motivo);
}

void Registro::finish_leftovers(const fs::path& cartella) {
  // The paths are collected first, because the second loop creates and removes files in the same
  // folder while a directory iterator might still be walking it. A listing error ends the search,
  // but the journals found so far are still finished.
  std::vector<fs::path> giornali;
  std::error_code ec;
  for (fs::directory_iterator it(cartella, ec), end; !ec && it != end; it.increment(ec))
    if (is_nome_giornale(name_of(it->path()))) giornali.push_back(it->path());
  for (const fs::path& giornale : giornali) {
    const std::optional<std::string> testo = platform::read_abandoned(giornale, kMaxByteGiornale);
    if (!testo) continue;  // held by a running instance, or not a journal file
    const std::vector<Evento> eventi = leggi_giornale(*testo);
    if (eventi.empty()) {  // killed before its first line reached the disk
      platform::remove_abandoned(giornale);
      continue;
    }
    Expected<Riepilogo> scritto = scrivi_riepilogo(cartella, eventi);
    // The journal stays in place, so the next start tries it again.
    if (!scritto) {
      diag::err("[riepilogo] non scritto dal giornale lasciato da un'esecuzione interrotta: {}",
                scritto.error());
      continue;
    }
    // Removed only after the receipt exists: a kill between the two steps leaves a journal to
    // finish again, not a lost session.
    platform::remove_abandoned(giornale);
    diag::out("[riepilogo] scritto dal giornale lasciato da un'esecuzione interrotta: {}",
              scritto->percorso);
  }
}

}  // namespace veltra::riepilogo
