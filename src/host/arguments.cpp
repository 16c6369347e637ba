/*
 * Turns one named member of a JSON argument object into a C++ value or an Italian reason text. The
 * typed decoders all go through member() first, so an absent name gives the same reason
 * everywhere. They then test the stored JSON type and convert nothing: the text "5" and the number
 * 5.0 are both refused as integers. error_text() later wraps such a reason with the argument's and
 * command's names.
 */
#include "host/arguments.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace veltra::args {
namespace {

const char* kind_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "un booleano";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "un intero";
    case nlohmann::json::value_t::number_float:
      return "un numero con parte decimale";
    case nlohmann::json::value_t::string:
      return "un testo";
    case nlohmann::json::value_t::array:
      return "un array";
    case nlohmann::json::value_t::object:
      return "un oggetto";
    // Reached by the library's remaining kinds, binary and discarded values.
    default:
      return "un valore non valido";
  }
}

template <class T>
Expected<T> mistyped(const nlohmann::json& v, std::string_view expected) {
  return Expected<T>::failure(
      fmt::format("tipo non valido: trovato {}, atteso {}", kind_of(v), expected));
}

template <class T>
Expected<T> unsigned_integer(const nlohmann::json& args, std::string_view name,
                             std::string_view what) {
  auto m = member(args, name);
  if (!m) return Expected<T>::failure(m.error());
  // The first star opens the Expected, the second follows the pointer it holds.
  const nlohmann::json& v = **m;
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    // Compared in 64 bits before narrowing: for uint32_t, 4294967296 is refused here, where the
    // cast alone would turn it into 0. For uint64_t the test is never true.
    if (n > std::numeric_limits<T>::max())
      return Expected<T>::failure(fmt::format("valore non valido: {}, atteso {}", n, what));
    return static_cast<T>(n);
  }
  if (v.is_number_integer())  // only negative numbers are stored as signed
    return Expected<T>::failure(
        fmt::format("valore non valido: {}, atteso {}", v.get<int64_t>(), what));
  return mistyped<T>(v, what);
}

}  // namespace

Expected<const nlohmann::json*> member(const nlohmann::json& args, std::string_view name) {
  if (args.is_object()) {
    auto it = args.find(name);
    // The pointer leads into `args`, so it is good only while that object lives unchanged. A
    // member that holds null counts as present and is refused later, by the typed decoders, as a
    // wrong type.
    if (it != args.end()) return &*it;
  }
  return Expected<const nlohmann::json*>::failure("argomento mancante");
}

Expected<bool> boolean(const nlohmann::json& args, std::string_view name) {
  auto m = member(args, name);
  if (!m) return Expected<bool>::failure(m.error());
  if (!(*m)->is_boolean()) return mistyped<bool>(**m, "un booleano");
  return (*m)->get<bool>();
}

Expected<uint32_t> u32(const nlohmann::json& args, std::string_view name) {
  return unsigned_integer<uint32_t>(args, name, "un intero senza segno a 32 bit");
}

Expected<uint64_t> u64(const nlohmann::json& args, std::string_view name) {
  return unsigned_integer<uint64_t>(args, name, "un intero senza segno a 64 bit");
}

Expected<std::string> text(const nlohmann::json& args, std::string_view name) {
  auto m = member(args, name);
  if (!m) return Expected<std::string>::failure(m.error());
  if (!(*m)->is_string()) return mistyped<std::string>(**m, "un testo");
  return (*m)->get<std::string>();
}

std::string error_text(std::string_view command, std::string_view argument,
                       std::string_view reason) {
  return fmt::format("argomento `{}` del comando `{}` non valido: {}", argument, command, reason);
}

}  // namespace veltra::args
