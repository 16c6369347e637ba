/*
 * Converts events between the page's JSON, the Evento struct and the one-line JSON of the journal.
 * dalla_pagina() and dal_giornale() read fields through Lettore and leggi_comuni(), which throw a
 * std::string on bad input; the two entry points catch it and return a failure or nothing.
 * riga_giornale() writes the keys that dal_giornale() expects. Data about a received file comes
 * from the record of the last saved file, not from the page, and the closing kind is read from the
 * journal but refused from the page.
 */
#include "riepilogo/evento.h"

#include <array>

#include "common/sha256.h"
#include "common/utf8.h"

namespace veltra::riepilogo {
namespace {

using nlohmann::json;

struct NomeTipo {
  Tipo tipo;
  std::string_view nome;
};
// Both lookups below use this table. The names are stored in journal lines, so changing one makes
// older lines unreadable, and a kind left out would be written with an empty "k" that tipo_di()
// rejects.
constexpr std::array<NomeTipo, 10> kTipi = {{{Tipo::inizio, "inizio"},
                                             {Tipo::connessa, "connessa"},
                                             {Tipo::controllo, "controllo"},
                                             {Tipo::pausa, "pausa"},
                                             {Tipo::appunti, "appunti"},
                                             {Tipo::ricevuto, "ricevuto"},
                                             {Tipo::ricevuto_no, "ricevuto_no"},
                                             {Tipo::inviato, "inviato"},
                                             {Tipo::invio_no, "invio_no"},
                                             {Tipo::fine, "fine"}}};

std::optional<Tipo> tipo_di(std::string_view nome) {
  for (const auto& t : kTipi)
    if (t.nome == nome) return t.tipo;
  return std::nullopt;
}

std::string_view nome_di(Tipo tipo) {
  for (const auto& t : kTipi)
    if (t.tipo == tipo) return t.nome;
  return "";
}

/// Reads the fields of one event from an object, the same way for the page's
/// events and the journal's lines. Throws the error text.
struct Lettore {
  // A reference, not a copy: the JSON object has to outlive the reader.
  const json& o;

  // What is thrown is a std::string, not a class derived from std::exception, so callers need a
  // handler for that type.
  const json& campo(const char* nome) const {
    auto it = o.find(nome);
    if (it == o.end()) throw std::string("manca `") + nome + "`";
    return *it;
  }
  bool ha(const char* nome) const { return o.contains(nome); }
  std::string testo(const char* nome) const {
    const json& v = campo(nome);
    if (!v.is_string()) throw std::string("`") + nome + "` deve essere un testo";
    std::string s = v.get<std::string>();
    if (!utf8::is_valid(s)) throw std::string("`") + nome + "` non e' UTF-8 valido";
    return s;
  }
  uint64_t numero(const char* nome, uint64_t max) const {
    const json& v = campo(nome);
    // A parsed non-negative integer is unsigned; one built in code may be signed.
    const bool intero = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    // The sign is tested before the value is read as unsigned, or -1 would become a huge number. A
    // floating-point 5.0 is refused too.
    if (!intero || v.get<uint64_t>() > max)
      throw std::string("`") + nome + "` deve essere un intero da 0 a " + std::to_string(max);
    return v.get<uint64_t>();
  }
  bool booleano(const char* nome) const {
    const json& v = campo(nome);
    if (!v.is_boolean()) throw std::string("`") + nome + "` deve essere un booleano";
    return v.get<bool>();
  }
  std::string uno_di(const char* nome, std::initializer_list<std::string_view> valori) const {
    std::string s = testo(nome);
    for (std::string_view v : valori)
      if (s == v) return s;
    throw std::string("`") + nome + "` non ammesso";
  }
  std::string motivo_fine() const {
    std::string s = testo("motivo");
    if (!is_motivo(s)) throw std::string("`motivo` non ammesso");
    return s;
  }
  std::string sha256(const char* nome) const {
    std::string s = testo(nome);
    if (!is_sha256_hex(s)) throw std::string("`") + nome + "` deve avere 64 cifre esadecimali";
    return s;
  }
};

// The code stays text, so leading zeros survive: "012345" passes, while "12345" and "12 456" do
// not.
bool sei_cifre(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

/// The fields of every kind but "ricevuto" (whose source differs) and "fine".
void leggi_comuni(const Lettore& l, Evento& e) {
  switch (e.tipo) {
    case Tipo::inizio:
      e.codice = l.testo("codice");
      if (!sei_cifre(e.codice)) throw std::string("`codice` deve avere 6 cifre");
      // Optional: a journal of an earlier version, or a service that does not name its operators.
      if (l.ha("operatore")) e.operatore = nome_operatore(l.testo("operatore"));
      if (l.ha("connessa")) e.connessa = l.booleano("connessa");
      break;
    case Tipo::connessa:
      break;
    case Tipo::controllo:
      e.concesso = l.booleano("concesso");
      // A reason is required for a refusal; for a grant it is not read, and riga_giornale() does
      // not write one.
      if (!e.concesso) e.motivo = l.motivo_fine();
      break;
    case Tipo::pausa:
      e.numero = l.numero("ms", kMaxPausaMs);
      break;
    case Tipo::appunti:
      e.verso = l.uno_di("verso", {"all_operatore", "dall_operatore"});
      e.numero = l.numero("caratteri", kMaxCaratteri);
      break;
    case Tipo::ricevuto_no:
      e.nome = testo_pulito(l.testo("nome"), kMaxNome);
      e.esito = l.uno_di("esito", {"rifiutato", "interrotto"});
      e.motivo = testo_pulito(l.testo("motivo"), kMaxMotivo);
      break;
    case Tipo::inviato:
      e.nome = testo_pulito(l.testo("nome"), kMaxNome);
      e.numero = l.numero("byte", UINT64_MAX);
      e.sha256 = l.sha256("sha256");
      break;
    case Tipo::invio_no:
      e.nome = testo_pulito(l.testo("nome"), kMaxNome);
      e.motivo = testo_pulito(l.testo("motivo"), kMaxMotivo);
      break;
    case Tipo::ricevuto:
    case Tipo::fine:
      break;
  }
}

/// Marks that change the direction of the text around them.
bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}

// The result is a view into the caller's text and is valid no longer than that text. Text made of
// spaces alone becomes empty.
std::string_view senza_spazi_ai_lati(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string nome_nel_percorso(const std::string& percorso) {
  // Both separators count, so "C:\tmp\a.txt" and "/tmp/a.txt" each give "a.txt". A path that ends
  // in a separator gives an empty name.
  const size_t slash = percorso.find_last_of("/\\");
  return slash == std::string::npos ? percorso : percorso.substr(slash + 1);
}

}  // namespace

bool is_motivo(std::string_view word) {
  for (std::string_view m :
       {"utente", "uscito", "connessione", "stop", "finestra", "pagina", "interruzione"})
    if (word == m) return true;
  return false;
}

// Repairs the text first, then walks it by whole UTF-8 sequences, so the cut cannot split a
// character. Control characters, line breaks and the separators U+2028 and U+2029 are dropped
// without being counted; max counts code points, not bytes.
std::string testo_pulito(std::string_view text, size_t max) {
  const std::string valid = utf8::lossy(text);
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < valid.size();) {
    const size_t len = utf8::sequence_length(valid, i);
    const char32_t c = utf8::decode_at(valid, i, len);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    if (!control) {
      // The ellipsis is added when one more visible character turns up after max: with max 3,
      // "abc" stays as it is and "abcd" becomes "abc" plus the ellipsis, four code points.
      // Cleaning that result again leaves it unchanged, which matters because dal_giornale()
      // cleans text that was already cleaned before writing.
      if (count == max) {
        out += "\u2026";
        break;
      }
      out.append(valid, i, len);
      ++count;
    }
    i += len;
  }
  return out;
}

// Direction marks are removed here because testo_pulito() keeps them. For a line break followed by
// " Anna", the first trim stops at the break, the cleaning removes it, and the second trim takes
// the space. The result can be empty, and riga_giornale() then leaves the field out.
std::string nome_operatore(std::string_view text) {
  const std::string valid = utf8::lossy(text);
  std::string senza_bidi;
  for (size_t i = 0; i < valid.size();) {
    const size_t len = utf8::sequence_length(valid, i);
    if (!is_bidi_control(utf8::decode_at(valid, i, len))) senza_bidi.append(valid, i, len);
    i += len;
  }
  // Trimmed before the cut, so that the cut counts what is shown, and after it
  // for the spaces that a removed control character leaves at either end.
  const std::string pulito = testo_pulito(senza_spazi_ai_lati(senza_bidi), kMaxOperatore);
  // Copied into a string because the trimmed view points into the local pulito.
  return std::string(senza_spazi_ai_lati(pulito));
}

Expected<Evento> dalla_pagina(const json& evento, Istante quando,
                              const std::optional<FileSalvato>& ultimo) {
  if (!evento.is_object()) return Expected<Evento>::failure("evento non valido: atteso un oggetto");
  try {
    const Lettore l{evento};
    const std::string k = l.testo("k");
    const std::optional<Tipo> tipo = tipo_di(k);
    // The closing kind gets the same error as an unknown one, so a page cannot record the end
    // itself.
    if (!tipo || *tipo == Tipo::fine) throw std::string("tipo di evento sconosciuto");
    Evento e;
    // The time is the caller's; a "t" or "z" in the page's object is ignored.
    e.quando = quando;
    e.tipo = *tipo;
    if (e.tipo == Tipo::ricevuto) {
      const std::string percorso = l.testo("percorso");
      // The page's path has to equal the saved one exactly, before any cleaning. It serves as a
      // check: path, name, size and hash are then taken from ultimo, so values the page might send
      // for them have no effect.
      if (!ultimo || ultimo->percorso != percorso)
        throw std::string("`percorso` non e' l'ultimo file ricevuto");
      e.percorso = testo_pulito(ultimo->percorso, 4096);
      e.nome = testo_pulito(nome_nel_percorso(ultimo->percorso), kMaxNome);
      e.numero = ultimo->byte;
      e.sha256 = ultimo->sha256;
    } else {
      leggi_comuni(l, e);
    }
    return e;
  } catch (const std::string& why) {
    return Expected<Evento>::failure("evento non valido: " + why);
  }
}

std::string riga_giornale(const Evento& e) {
  json o = {{"t", e.quando.ms}, {"z", e.quando.offset_min}, {"k", std::string(nome_di(e.tipo))}};
  // Has to stay in step with leggi_comuni() and dal_giornale(): a required key left out here makes
  // the line unreadable later.
  switch (e.tipo) {
    case Tipo::inizio:
      o["codice"] = e.codice;
      // Left out when not known: a reader of an earlier version ignores the field either way.
      if (!e.operatore.empty()) o["operatore"] = e.operatore;
      // Written when false and left out when true; for an absent key the reader keeps the default
      // of Evento.
      if (!e.connessa) o["connessa"] = false;
      break;
    case Tipo::connessa:
      break;
    case Tipo::controllo:
      o["concesso"] = e.concesso;
      if (!e.concesso) o["motivo"] = e.motivo;
      break;
    case Tipo::pausa:
      o["ms"] = e.numero;
      break;
    case Tipo::appunti:
      o["verso"] = e.verso;
      o["caratteri"] = e.numero;
      break;
    case Tipo::ricevuto:
      o["nome"] = e.nome;
      o["percorso"] = e.percorso;
      o["byte"] = e.numero;
      o["sha256"] = e.sha256;
      break;
    case Tipo::ricevuto_no:
      o["nome"] = e.nome;
      o["esito"] = e.esito;
      o["motivo"] = e.motivo;
      break;
    case Tipo::inviato:
      o["nome"] = e.nome;
      o["byte"] = e.numero;
      o["sha256"] = e.sha256;
      break;
    case Tipo::invio_no:
      o["nome"] = e.nome;
      o["motivo"] = e.motivo;
      break;
    case Tipo::fine:
      o["motivo"] = e.motivo;
      break;
  }
  // The indent of -1 keeps the output free of line breaks, and those inside strings are escaped,
  // so one event is one line. Invalid UTF-8 is replaced instead of making dump() throw.
  return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The caller learns no reason: a missing key, a wrong type and a value out of range all give
// nothing. Extra keys are ignored, since fields are looked up by name.
std::optional<Evento> dal_giornale(std::string_view riga) {
  // With exceptions off, a damaged or half-written line parses to a discarded value, which is not
  // an object and is dropped by the next check.
  const json o = json::parse(riga, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  try {
    const Lettore l{o};
    const json& t = l.campo("t");
    const json& z = l.campo("z");
    if (!t.is_number_integer() || !z.is_number_integer()) return std::nullopt;
    const int64_t offset = z.get<int64_t>();
    // The offset is in minutes and is checked as 64-bit before it is narrowed to int32_t: 1440
    // passes, 1441 drops the line.
    if (offset < -24 * 60 || offset > 24 * 60) return std::nullopt;
    const int64_t ms = t.get<int64_t>();
    if (ms < 0 || ms > kMaxIstanteMs) return std::nullopt;
    const std::optional<Tipo> tipo = tipo_di(l.testo("k"));
    if (!tipo) return std::nullopt;
    Evento e;
    e.quando = {ms, static_cast<int32_t>(offset)};
    e.tipo = *tipo;
    // Here the line itself is the source, with no FileSalvato to compare with, so the name is read
    // as stored and not derived from the path.
    if (e.tipo == Tipo::ricevuto) {
      e.nome = testo_pulito(l.testo("nome"), kMaxNome);
      e.percorso = testo_pulito(l.testo("percorso"), 4096);
      e.numero = l.numero("byte", UINT64_MAX);
      e.sha256 = l.sha256("sha256");
    } else if (e.tipo == Tipo::fine) {
      e.motivo = l.motivo_fine();
    } else {
      leggi_comuni(l, e);
    }
    return e;
  } catch (const std::string&) {
    return std::nullopt;
  }
}

}  // namespace veltra::riepilogo
