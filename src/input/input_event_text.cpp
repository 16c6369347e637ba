// Decoding of an event from its JSON text. A parsed object keeps one value
// per name, so the members of the top-level object are collected here as they
// are read, duplicates included; deeper levels only matter for their type.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "input/event_members.h"
#include "input/input_event.h"

namespace veltra {
namespace input {
namespace {

using nlohmann::json;

class TopLevelMembers final : public nlohmann::json_sax<json> {
 public:
  struct Written {
    std::string name;
    json value;
    std::string oversized_integer;
  };

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t& lexeme) override {
    // The parser turns integers beyond 64 bits into floats: keep their digits
    // so that they are refused as out of range, not as fractions.
    const bool integral = lexeme.find_first_of(".eE") == std::string::npos;
    return scalar(v, integral ? lexeme : std::string());
  }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  bool binary(binary_t&) override { return scalar(nullptr); }  // not produced by JSON text

  bool start_object(std::size_t) override {
    if (depth_ == 0)
      top_is_object_ = true;
    else
      scalar(json::object());
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0)
      top_ = json::array();
    else
      scalar(json::array());
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) pending_name_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }
  bool top_is_object() const { return top_is_object_; }
  const json& top() const { return top_; }
  const std::vector<Written>& members() const { return members_; }

 private:
  bool scalar(json v, std::string oversized = {}) {
    if (depth_ == 0)
      top_ = std::move(v);
    else if (depth_ == 1 && top_is_object_)
      members_.push_back({std::move(pending_name_), std::move(v), std::move(oversized)});
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  json top_;
  std::string pending_name_;
  std::vector<Written> members_;
  std::string error_;
};

}  // namespace
}  // namespace input

Expected<InputEvent> decode_input_event_text(std::string_view json_text) {
  input::TopLevelMembers sax;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(json_text, &sax);
  } catch (const nlohmann::json::exception& e) {
    return Expected<InputEvent>::failure(std::string("JSON non valido: ") + e.what());
  }
  if (!parsed) return Expected<InputEvent>::failure("JSON non valido: " + sax.error());
  if (!sax.top_is_object()) return input::refuse_non_object(sax.top());

  std::vector<input::Member> members;
  members.reserve(sax.members().size());
  for (const auto& m : sax.members()) members.push_back({m.name, &m.value, m.oversized_integer});
  return input::decode_members(members);
}

}  // namespace veltra
