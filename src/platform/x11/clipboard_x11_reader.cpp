/*
 * Fetches the clipboard text through the X selection protocol. read() asks for one target after
 * the other, convert() runs a single request and waits for its answer, and read_incremental()
 * takes over when the owner announces a piecewise transfer. They share one event queue and one
 * transfer property on the link's window, so requests must run one at a time. A refused target
 * moves on to the next, while a timeout or a failed property read ends the whole read.
 */
#include "platform/x11/clipboard_x11_reader.h"

#include <cstdint>

#include "common/utf8.h"

namespace veltra::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A text larger than this is kept only up to here (far beyond what the bridge
// passes on), so a runaway owner cannot exhaust memory.
constexpr size_t kKeepBytes = size_t{16} << 20;

// Counted in 4-byte units: 1073741823 of them come to just under 4 GiB. The server deletes a
// property on reading only when nothing of it is left over, so a short length here would stall an
// incremental owner.
constexpr uint32_t kWholeProperty = UINT32_MAX / 4;

// Bytes past the limit are dropped without an error: with 10 bytes of room left, a 100-byte piece
// adds 10.
void append_limited(std::string& out, const char* data, size_t n) {
  if (out.size() < kKeepBytes) out.append(data, std::min(n, kKeepBytes - out.size()));
}

}  // namespace

Expected<std::string> SelectionReader::read() {
  if (broken()) return Expected<std::string>::failure("connessione al display X interrotta");
  // A late answer to a request that timed out carries the same requestor, selection and target, so
  // convert() would take it for its own.
  drop_stale_events();
  for (xcb_atom_t target : {link_.atoms.utf8_string, xcb_atom_t{XCB_ATOM_STRING}}) {
    Expected<std::optional<Converted>> converted = convert(target);
    if (!converted) return Expected<std::string>::failure(converted.error());
    if (!converted->has_value()) continue;
    Converted& got = **converted;
    // Some owners answer with another type than the one asked for: the label decides.
    if (got.type == XCB_ATOM_STRING) return latin1_to_utf8(got.bytes);
    // Reaching the limit may mean a character was cut in half. Latin-1 text has returned by now,
    // and there one byte is one character.
    if (got.bytes.size() >= kKeepBytes)
      got.bytes.resize(utf8::floor_boundary(got.bytes, kKeepBytes));
    return std::move(got.bytes);
  }
  return std::string();
}

void SelectionReader::drop_stale_events() {
  while (XcbPtr<xcb_generic_event_t> e{xcb_poll_for_event(link_.get())}) {
  }
}

Expected<std::optional<SelectionReader::Converted>> SelectionReader::convert(xcb_atom_t target) {
  using Result = Expected<std::optional<Converted>>;
  xcb_connection_t* c = link_.get();
  const SelectionAtoms& a = link_.atoms;
  xcb_delete_property(c, link_.window, a.transfer);
  xcb_convert_selection(c, link_.window, a.clipboard, target, a.transfer, XCB_CURRENT_TIME);
  xcb_flush(c);

  // One deadline for the whole wait, so unrelated events cannot prolong it.
  const auto deadline = Clock::now() + timeout_;
  xcb_atom_t answered = XCB_ATOM_NONE;
  for (;;) {
    XcbPtr<xcb_generic_event_t> e = next_event(c, deadline);
    if (!e) {
      if (broken()) return Result::failure("connessione al display X interrotta");
      return Result::failure("il proprietario degli appunti non risponde");
    }
    if (event_type(e.get()) != XCB_SELECTION_NOTIFY) continue;
    const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e.get());
    if (n->requestor != link_.window || n->selection != a.clipboard || n->target != target)
      continue;
    answered = n->property;
    break;
  }
  if (answered == XCB_ATOM_NONE) return std::optional<Converted>();

  // Deleting the property as it is read also tells an incremental owner to
  // send the first piece.
  XcbPtr<xcb_get_property_reply_t> p(xcb_get_property_reply(
      c,
      xcb_get_property(c, 1, link_.window, answered, XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty),
      nullptr));
  if (!p) return Result::failure("lettura degli appunti non riuscita");
  if (p->type == a.incr) {
    Expected<Converted> whole = read_incremental();
    if (!whole) return Result::failure(whole.error());
    return std::optional<Converted>(std::move(*whole));
  }
  // The owner said yes but left no property: this counts as empty text, so read() stops here
  // without trying STRING.
  if (p->type == XCB_ATOM_NONE) return std::optional<Converted>(Converted{target, {}});
  if (p->format != 8) return std::optional<Converted>();
  Converted text{p->type, {}};
  append_limited(text.bytes, static_cast<const char*>(xcb_get_property_value(p.get())),
                 static_cast<size_t>(xcb_get_property_value_length(p.get())));
  return std::optional<Converted>(std::move(text));
}

Expected<SelectionReader::Converted> SelectionReader::read_incremental() {
  using Result = Expected<Converted>;
  xcb_connection_t* c = link_.get();
  Converted text;
  for (;;) {
    // Wait for the owner to put the next piece.
    const auto deadline = Clock::now() + timeout_;
    // The deadline is renewed for each piece, so a long transfer may outlast timeout_ in total.
    for (;;) {
      XcbPtr<xcb_generic_event_t> e = next_event(c, deadline);
      if (!e) return Result::failure("trasferimento degli appunti interrotto");
      if (event_type(e.get()) != XCB_PROPERTY_NOTIFY) continue;
      const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
      // Our own deletions raise this event too, with another state. Reading then would find no
      // bytes and end the transfer early.
      if (n->window == link_.window && n->atom == link_.atoms.transfer &&
          n->state == XCB_PROPERTY_NEW_VALUE)
        break;
    }
    XcbPtr<xcb_get_property_reply_t> p(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 1, link_.window, link_.atoms.transfer,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty),
                               nullptr));
    if (!p) return Result::failure("lettura degli appunti non riuscita");
    const auto n = static_cast<size_t>(xcb_get_property_value_length(p.get()));
    if (n == 0) return text;  // an empty piece ends the transfer
    if (p->format == 8) {
      text.type = p->type;
      append_limited(text.bytes, static_cast<const char*>(xcb_get_property_value(p.get())), n);
    }
  }
}

}  // namespace veltra::platform::x11
