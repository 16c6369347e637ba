/*
 * Prepares the private display connection that clipboard work runs on, and holds the helpers that
 * go with it. Opening connects, creates a window and interns the atoms, in that order; a failure
 * at any step returns a message, and the connection closes as the link goes out of scope. Waiting
 * for events is bounded by a deadline, and the Latin-1 converters handle text of the STRING type.
 */
#include "platform/x11/clipboard_x11_link.h"

#include <poll.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.h"
#include "platform/x11/xcb_handles.h"

namespace veltra::platform::x11 {
namespace {

// Five attempts have four pauses between them, so retrying adds about 80 ms of sleep.
constexpr int kConnectAttempts = 5;
constexpr std::chrono::milliseconds kConnectPause{20};

// Sends every request before reading the first reply, so the atoms together cost about one round
// trip. The result is filled by position, so the order of names must match the fields of
// SelectionAtoms: atoms[6] is INCR and lands in incr.
Expected<SelectionAtoms> intern_atoms(xcb_connection_t* c) {
  static constexpr std::array<const char*, 8> kNames = {
      "CLIPBOARD", "UTF8_STRING", "TEXT", "text/plain;charset=utf-8",
      "TARGETS",   "TIMESTAMP",   "INCR", "VELTRA_APPUNTI"};
  std::array<xcb_intern_atom_cookie_t, kNames.size() + 1> cookies{};
  for (size_t i = 0; i < kNames.size(); ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kNames[i])), kNames[i]);
  cookies[kNames.size()] = xcb_intern_atom(c, 0, 11, "VELTRA_TEMPO");
  std::array<xcb_atom_t, kNames.size() + 1> atoms{};
  for (size_t i = 0; i < cookies.size(); ++i) {
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    if (!reply)
      return Expected<SelectionAtoms>::failure("appunti non disponibili: atomi X non ottenuti");
    atoms[i] = reply->atom;
  }
  return SelectionAtoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],
                        atoms[5], atoms[6], atoms[7], atoms[8]};
}

}  // namespace

Expected<SelectionLink> open_selection_link() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    return Expected<SelectionLink>::failure(
        "appunti non disponibili: nessun display X (DISPLAY non impostato)");
  int screen_number = 0;
  SelectionLink link;
  // A busy server may refuse a connection for a moment (its queue of pending
  // connections is full): try again a few times before giving up.
  for (int attempt = 0;; ++attempt) {
    link.connection.reset(x11::open_connection(nullptr, &screen_number));
    // Only a plain connection error is retried; other codes, such as an unparsable display name,
    // would not change with time.
    if (xcb_connection_has_error(link.get()) != XCB_CONN_ERROR || attempt == kConnectAttempts - 1)
      break;
    std::this_thread::sleep_for(kConnectPause);
  }
  if (const int e = xcb_connection_has_error(link.get()); e != 0)
    return Expected<SelectionLink>::failure(fmt::format(
        "appunti non disponibili: display X {} non raggiungibile (codice {})", display, e));
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(link.get()));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0)
    return Expected<SelectionLink>::failure("appunti non disponibili: display X senza schermi");

  link.window = xcb_generate_id(link.get());
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // The property mask is what makes the server report changes to this window's properties. The
  // checked form lets xcb_request_check wait for this request's own error.
  xcb_void_cookie_t made = xcb_create_window_checked(
      link.get(), 0, link.window, it.data->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (XcbPtr<xcb_generic_error_t> error(xcb_request_check(link.get(), made)); error)
    return Expected<SelectionLink>::failure(fmt::format(
        "appunti non disponibili: finestra X non creata (errore X {})", error->error_code));
  Expected<SelectionAtoms> atoms = intern_atoms(link.get());
  if (!atoms) return Expected<SelectionLink>::failure(atoms.error());
  link.atoms = *atoms;
  return link;
}

XcbPtr<xcb_generic_event_t> next_event(xcb_connection_t* c,
                                       std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    // The queue is tried before the socket, because xcb may already have read events that poll
    // would not see. It also means a queued event is still returned after the deadline.
    if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return XcbPtr<xcb_generic_event_t>(e);
    if (xcb_connection_has_error(c) != 0) return nullptr;
    // The count truncates, so poll waits one millisecond more: with 1.9 ms left it gets 2 and
    // doesn't wake early. Less than 1 ms counts as expired.
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left) + 1);
  }
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  // Latin-1 bytes equal their code points; the unsigned cast keeps bytes from 0x80 up from turning
  // negative.
  for (char c : latin1) utf8::append(out, static_cast<unsigned char>(c));
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8::sequence_length(text, i);
    // Each ill-formed byte yields one "?" and a step of one byte. For "é€", U+00E9 becomes byte
    // 0xE9 and U+20AC becomes "?".
    const char32_t c = n == 0 ? U'?' : utf8::decode_at(text, i, n);
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    i += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace veltra::platform::x11
