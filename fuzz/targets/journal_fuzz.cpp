// A session journal as a killed run may leave it on disk, read line by line
// as the next start reads it (riepilogo::dal_giornale), then made into the
// receipt and its file name. A line that is read writes out as one line that
// reads back to the same event, and the operator's name it holds is already
// clean; the receipt is UTF-8 text, and its name is a plain "riepilogo-….txt"
// that no separator can turn into another path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "riepilogo/evento.h"
#include "riepilogo/testo.h"
#include "support/property.h"
#include "support/windows_names.h"

using veltra::fuzz::require;
namespace rp = veltra::riepilogo;

namespace {

bool same(const rp::Evento& a, const rp::Evento& b) {
  return a.quando.ms == b.quando.ms && a.quando.offset_min == b.quando.offset_min &&
         a.tipo == b.tipo && a.codice == b.codice && a.operatore == b.operatore &&
         a.connessa == b.connessa && a.concesso == b.concesso && a.motivo == b.motivo &&
         a.verso == b.verso && a.esito == b.esito && a.nome == b.nome && a.percorso == b.percorso &&
         a.sha256 == b.sha256 && a.numero == b.numero;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<rp::Evento> events;
  while (!text.empty() && events.size() < 64) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (auto e = rp::dal_giornale(line)) {
      const std::string again = rp::riga_giornale(*e);
      require(again.find('\n') == std::string::npos, "an event written over two lines");
      const auto back = rp::dal_giornale(again);
      require(back.has_value() && same(*back, *e), "an event read back differently");
      require(rp::nome_operatore(e->operatore) == e->operatore,
              "an operator's name that cleaning again changes");
      if (!events.empty() || e->tipo == rp::Tipo::inizio) events.push_back(std::move(*e));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (events.empty()) return 0;
  require(veltra::utf8::is_valid(rp::testo_riepilogo(events)), "a receipt that is not UTF-8");
  const std::string name = rp::nome_riepilogo(events.front());
  require(name.starts_with("riepilogo-") && name.ends_with(".txt"), "a receipt named otherwise");
  require(veltra::utf8::is_valid(name) && !veltra::fuzz::has_forbidden_character(name),
          "a receipt name with a separator or forbidden character");
  return 0;
}
