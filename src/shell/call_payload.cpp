/*
 * Parses JSON under a nesting bound and splits a page call into id, command name and arguments.
 * read_call_payload cuts the text at its first two newlines and runs both JSON parts through
 * parse_bounded_json. Once the id is known, later failures are stored in the result so that the
 * caller can answer them.
 */
#include "shell/call_payload.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <vector>

namespace veltra::shell {

using json = nlohmann::json;

std::optional<json> parse_bounded_json(std::string_view text, int max_depth, std::string& error,
                                       bool refuse_repeated_names) {
  // The callback can refuse a container but not stop the parse, so faults are noted here and
  // judged afterwards. A syntax error further on is therefore reported in place of either.
  bool too_deep = false;
  bool repeated = false;
  // Member names of each open container (none for arrays), innermost last.
  std::vector<std::optional<std::set<std::string>>> open;
  // The callback sees every container as it opens, with the number of
  // containers around it; refusing one drops it and all it holds unread.
  json::parser_callback_t bound = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // `depth` counts the containers outside this one. With a bound of 1, the outer array of
        // [[1]] arrives with 0 and is kept, the inner one with 1 and is refused.
        if (depth >= max_depth) {
          too_deep = true;
          return false;
        }
        // Arrays push an empty entry so that each closing event pops its own opening.
        if (refuse_repeated_names) {
          if (event == json::parse_event_t::object_start)
            open.emplace_back(std::in_place);
          else
            open.emplace_back(std::nullopt);
        }
        return true;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (refuse_repeated_names && !open.empty()) open.pop_back();
        return true;
      case json::parse_event_t::key:
        // {"a":1,"b":{"a":2}} passes because each object has its own set; {"a":1,"a":2} fails on
        // the second insert.
        if (refuse_repeated_names && !open.empty() && open.back() &&
            !open.back()->insert(parsed.get<std::string>()).second)
          repeated = true;
        return true;
      default:
        return true;
    }
  };
  try {
    json value = json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/true);
    // Tested before `repeated`, which is unreliable past the bound: refused containers get no name
    // set of their own.
    if (too_deep) {
      error = fmt::format("annidamento oltre {} livelli", max_depth);
      return std::nullopt;
    }
    if (repeated) {
      error = "un oggetto ripete il nome di un membro";
      return std::nullopt;
    }
    return value;
  } catch (const json::parse_error& e) {
    error = fmt::format("JSON non leggibile al byte {}", e.byte);
    return std::nullopt;
  } catch (const json::out_of_range&) {
    // A number beyond a double's range (1e400): the parser's other refusal.
    error = "JSON con un numero fuori dall'intervallo rappresentabile";
    return std::nullopt;
  }
}

std::optional<CallPayload> read_call_payload(std::string_view payload) {
  const size_t first = payload.find('\n');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  CallPayload call;
  const char* end = payload.data() + first;
  auto [ptr, ec] = std::from_chars(payload.data(), end, call.id);
  // The id must fill the whole first line: "7x" stops early and an overflowing number sets `ec`,
  // and both are refused.
  if (ec != std::errc() || ptr != end) return std::nullopt;

  const std::string_view rest = payload.substr(first + 1);
  // JSON escapes newlines inside strings, so the first raw one ends the command name.
  const size_t second = rest.find('\n');
  if (second == std::string_view::npos) {
    call.error = "chiamata incompleta";
    return call;
  }
  std::string error;
  // A flat array still fits a bound of 1, hence the string check that follows.
  const std::optional<json> name = parse_bounded_json(rest.substr(0, second), 1, error);
  if (!name || !name->is_string()) {
    call.error = "nome del comando non leggibile";
    return call;
  }
  // Stored before the arguments are parsed, so an error about them can name the command.
  call.command = name->get<std::string>();
  std::optional<json> args =
      parse_bounded_json(rest.substr(second + 1), kMaxArgumentDepth, error, true);
  if (!args) {
    call.error = std::move(error);
    return call;
  }
  call.args = std::move(*args);
  return call;
}

}  // namespace veltra::shell
