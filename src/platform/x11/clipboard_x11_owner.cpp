/*
 * Keeps a text on the X clipboard by serving it from a dedicated thread. A publish call leaves its
 * request in a one-place queue, wakes the thread through a pipe and waits for a report. The thread
 * first obtains a server time stamp, then takes the selection with it, and from then on answers
 * other programs' requests, sending long texts in pieces as the requestor deletes the property.
 * Once started, the thread alone uses the connection, the served text and the transfers; the mutex
 * guards the queue, the results and the stop and alive flags.
 */
#include "platform/x11/clipboard_x11_owner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace veltra::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A requestor that stops taking pieces for this long is given up.
constexpr std::chrono::seconds kTransferIdle{5};

}  // namespace

// One long text on its way to a requestor. It shares ownership of the bytes, so a new publication
// or the loss of the selection doesn't disturb a transfer already running.
struct SelectionOwner::Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  std::shared_ptr<const std::string> bytes;
  size_t sent = 0;
  Clock::time_point last_activity;
};

Expected<std::unique_ptr<SelectionOwner>> SelectionOwner::start(std::chrono::milliseconds timeout,
                                                                size_t incr_chunk) {
  using Result = Expected<std::unique_ptr<SelectionOwner>>;
  Expected<SelectionLink> link = open_selection_link();
  if (!link) return Result::failure(link.error());
  std::array<int, 2> fds{};
  // Both ends are non-blocking: waking never stalls the caller, and the loop that drains the pipe
  // stops once it is empty.
  if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
    return Result::failure(fmt::format("appunti non disponibili: {}", std::strerror(errno)));
  // The largest piece one request may carry, with room for the request header.
  const size_t request_bytes = size_t{xcb_get_maximum_request_length(link->get())} * 4;
  // The server states its limit in 4-byte units. A limit of 65535 gives 262140 bytes, less 1024
  // for the header 261116, which is below the 256 KiB cap and becomes the piece size.
  const size_t fitting = request_bytes > 1024 ? request_bytes - 1024 : 1024;
  const size_t chunk = incr_chunk != 0 ? incr_chunk : std::min<size_t>(fitting, 256 * 1024);
  std::unique_ptr<SelectionOwner> owner(
      new SelectionOwner(std::move(*link), fds[0], fds[1], timeout, chunk));
  try {
    // The thread starts only after the object is fully built, because run uses its fields at once.
    // If starting fails, the destructor still closes the pipe and finds no thread to join.
    owner->thread_ = std::thread([o = owner.get()] { o->run(); });
  } catch (const std::system_error& e) {
    return Result::failure(fmt::format("appunti non disponibili: {}", e.what()));
  }
  return owner;
}

SelectionOwner::SelectionOwner(SelectionLink link, int wake_read, int wake_write,
                               std::chrono::milliseconds timeout, size_t incr_chunk)
    : link_(std::move(link)),
      wake_read_(wake_read),
      wake_write_(wake_write),
      timeout_(timeout),
      incr_chunk_(incr_chunk) {}

// The flag is set before the wake-up, so the thread sees it when it next looks. Joining must come
// before the descriptors are closed, since run still polls and reads the pipe. The connection is a
// member and outlives the thread.
SelectionOwner::~SelectionOwner() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  ::close(wake_read_);
  ::close(wake_write_);
}

bool SelectionOwner::alive() const {
  std::lock_guard lock(mu_);
  return alive_;
}

void SelectionOwner::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(wake_write_, &byte, 1);
}

// Queues the text and blocks until the thread reports on it, for at most twice the timeout. A
// request not yet picked up is overwritten by a later one. After a timeout the request isn't
// withdrawn and may still take effect.
Status SelectionOwner::publish(std::string text) {
  std::unique_lock lock(mu_);
  if (!alive_) return Status::failure("connessione al display X interrotta");
  const uint64_t id = next_id_++;
  queued_ = Request{id, std::make_shared<const std::string>(std::move(text))};
  // The mutex is released so that the thread can take the request as soon as it wakes.
  lock.unlock();
  wake();
  lock.lock();
  const bool answered =
      done_cv_.wait_for(lock, timeout_ * 2, [&] { return done_id_ >= id || !alive_; });
  // Ids tell the outcomes apart. If request 8 replaces 7, reporting 8 wakes both waiters; the one
  // for 7 finds 8 >= 7 but not equal, and returns the "replaced" failure. A result for this id is
  // checked first, so it counts even if the connection fails afterwards.
  if (done_id_ == id) return done_status_;
  if (!alive_) return Status::failure("connessione al display X interrotta");
  if (!answered) return Status::failure("il display X non conferma gli appunti: tempo scaduto");
  return Status::failure("scrittura degli appunti sostituita da una successiva");
}

void SelectionOwner::report(uint64_t id, Status status) {
  {
    std::lock_guard lock(mu_);
    done_id_ = id;
    done_status_ = std::move(status);
  }
  done_cv_.notify_all();
}

// Each pass handles queued events, flushes, drops stalled transfers, checks the connection, takes
// a waiting request, and only then sleeps in poll. State is checked again after every wake-up, so
// one wake-up can stand for several.
void SelectionOwner::run() {
  xcb_connection_t* c = link_.get();
  for (;;) {
    while (XcbPtr<xcb_generic_event_t> e{xcb_poll_for_event(c)}) {
      switch (event_type(e.get())) {
        case XCB_SELECTION_REQUEST:
          answer_request(*reinterpret_cast<const xcb_selection_request_event_t*>(e.get()));
          break;
        case XCB_SELECTION_CLEAR: {
          const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(e.get());
          // Another program has taken the selection, so later requests are refused. Transfers
          // under way hold their own reference and carry on.
          if (clear->selection == link_.atoms.clipboard && clear->owner == link_.window)
            text_.reset();
          break;
        }
        case XCB_PROPERTY_NOTIFY: {
          const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
          // A new value of the clock property on our own window brings the time stamp that
          // begin_publish asked for. A deletion instead means a requestor has taken a piece and is
          // ready for the next.
          if (p->window == link_.window && p->atom == link_.atoms.clock &&
              p->state == XCB_PROPERTY_NEW_VALUE && publishing_)
            finish_publish(p->time);
          else if (p->state == XCB_PROPERTY_DELETE)
            continue_transfer(p->window, p->atom);
          break;
        }
        default:
          break;  // errors of requests to vanished requestors, and the like
      }
    }
    xcb_flush(c);
    expire_transfers();

    if (link_.broken()) {
      // report locks the mutex itself, so it must run before the lock below is taken. A request
      // still in the queue gets its answer from alive_ turning false.
      if (publishing_)
        report(publishing_->id, Status::failure("connessione al display X interrotta"));
      std::lock_guard lock(mu_);
      alive_ = false;
      done_cv_.notify_all();
      return;
    }
    std::optional<Request> request;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      request.swap(queued_);
    }
    if (request) {
      begin_publish(std::move(*request));
      // Goes round again before sleeping, because the flush may have read events into xcb's queue,
      // where poll would not notice them.
      continue;
    }

    std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(c), POLLIN, 0},
                              pollfd{wake_read_, POLLIN, 0}};
    ::poll(fds.data(), fds.size(), transfers_.empty() ? -1 : 1000);
    // Empties the pipe, since a leftover byte would make the next poll return at once. While
    // transfers exist, poll wakes at least every second, so a stalled one is dropped roughly 5 to
    // 6 seconds after its last piece.
    if ((fds[1].revents & POLLIN) != 0) {
      char buf[64];
      while (::read(wake_read_, buf, sizeof buf) > 0) {
      }
    }
  }
}

void SelectionOwner::begin_publish(Request request) {
  // A request still waiting for its time stamp gives way to the new one, and its caller is told at
  // once. Its notification may then serve the new request, as any fresh server time will do.
  if (publishing_) report(publishing_->id, Status::failure("scrittura degli appunti sostituita"));
  publishing_ = std::move(request);
  // Appending nothing to a property of our own window still produces a
  // PropertyNotify, whose time stamp is the server time to take the selection at.
  xcb_change_property(link_.get(), XCB_PROP_MODE_APPEND, link_.window, link_.atoms.clock,
                      XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(link_.get());
}

void SelectionOwner::finish_publish(xcb_timestamp_t time) {
  xcb_connection_t* c = link_.get();
  Request request = std::move(*publishing_);
  publishing_.reset();
  xcb_set_selection_owner(c, link_.window, link_.atoms.clipboard, time);
  // Taking the selection has no reply, and the server ignores it if the time is older than the
  // last change, so the owner is asked for. Programs' requests arriving meanwhile stay queued and
  // are handled after text_ is set.
  XcbPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, link_.atoms.clipboard), nullptr));
  if (!owner) {
    report(request.id, Status::failure("connessione al display X interrotta"));
    return;
  }
  if (owner->owner != link_.window) {
    report(request.id, Status::failure("appunti occupati da un altro programma"));
    return;
  }
  // The text is replaced only once ownership is confirmed; a failed attempt leaves the previous
  // one in place.
  text_ = std::move(request.text);
  owned_since_ = time;
  report(request.id, Status());
}

void SelectionOwner::answer_request(const xcb_selection_request_event_t& e) {
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = e.time;
  n.requestor = e.requestor;
  n.selection = e.selection;
  n.target = e.target;
  // A property of None tells the requestor that it was refused; it is overwritten only when the
  // data has been put.
  n.property = XCB_ATOM_NONE;
  // Old clients name no property: the target's name serves as the property.
  const xcb_atom_t property = e.property != XCB_ATOM_NONE ? e.property : e.target;
  // Requests dated before we took the selection are refused: with owned_since_ at 5000, time 4990
  // fails, while 0 (current time) passes.
  const bool current = e.time == XCB_CURRENT_TIME || e.time >= owned_since_;
  if (text_ && e.selection == link_.atoms.clipboard && current &&
      put_target(e.requestor, property, e.target))
    n.property = property;
  // Sent after the property is written, so the requestor finds the data there when the
  // notification arrives.
  xcb_send_event(link_.get(), 0, e.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&n));
}

// Writes the selection in the requested form, or returns false for an unknown one. text_ must be
// set, which answer_request checks first. A new format needs both a branch here and an entry in
// the offered list.
bool SelectionOwner::put_target(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target) {
  const SelectionAtoms& a = link_.atoms;
  xcb_connection_t* c = link_.get();
  if (target == a.targets) {
    const std::array<xcb_atom_t, 6> offered = {a.targets,         a.timestamp, a.utf8_string,
                                               a.text_plain_utf8, a.text,      XCB_ATOM_STRING};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        offered.size(), offered.data());
    return true;
  }
  if (target == a.timestamp) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                        &owned_since_);
    return true;
  }
  if (target == a.utf8_string || target == a.text) {
    put_text(requestor, property, a.utf8_string, text_);
    return true;
  }
  if (target == a.text_plain_utf8) {
    put_text(requestor, property, a.text_plain_utf8, text_);
    return true;
  }
  if (target == XCB_ATOM_STRING) {
    // This form is a converted copy, kept alive by the transfer itself if it has to go in pieces.
    put_text(requestor, property, XCB_ATOM_STRING,
             std::make_shared<const std::string>(utf8_to_latin1(*text_)));
    return true;
  }
  return false;
}

void SelectionOwner::put_text(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                              std::shared_ptr<const std::string> bytes) {
  xcb_connection_t* c = link_.get();
  if (bytes->size() <= incr_chunk_) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                        static_cast<uint32_t>(bytes->size()), bytes->data());
    return;
  }
  // Incremental: announce the size, then put a piece each time the requestor
  // deletes the property.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Deletions must be selected before the announcement goes out, or the requestor's first one
  // could be missed and the transfer would never start. The mask belongs to our connection only
  // and leaves the requestor's own unchanged.
  xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
  const auto size = static_cast<uint32_t>(bytes->size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, link_.atoms.incr, 32, 1,
                      &size);
  transfers_.push_back(Transfer{requestor, property, type, std::move(bytes), 0, Clock::now()});
}

void SelectionOwner::continue_transfer(xcb_window_t window, xcb_atom_t property) {
  const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == window && t.property == property;
  });
  if (it == transfers_.end()) return;
  Transfer& t = *it;
  // With pieces of 261116 bytes, a text of 600000 goes as 261116, 261116, 77768 and finally 0.
  // Deletions that match no transfer were already dropped above.
  const size_t n = std::min(incr_chunk_, t.bytes->size() - t.sent);
  xcb_change_property(link_.get(), XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8,
                      static_cast<uint32_t>(n), t.bytes->data() + t.sent);
  t.sent += n;
  t.last_activity = Clock::now();
  // The empty piece closes the transfer.
  if (n == 0) end_transfer(static_cast<size_t>(it - transfers_.begin()));
}

void SelectionOwner::expire_transfers() {
  const auto now = Clock::now();
  // Runs backwards because end_transfer erases the entry, which shifts only entries already
  // visited.
  for (size_t i = transfers_.size(); i-- > 0;)
    if (now - transfers_[i].last_activity > kTransferIdle) end_transfer(i);
}

void SelectionOwner::end_transfer(size_t index) {
  const xcb_window_t requestor = transfers_[index].requestor;
  transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
  // Another transfer to the same window still depends on its deletion events, so the event mask is
  // cleared only with the last one.
  const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                [&](const Transfer& t) { return t.requestor == requestor; });
  if (!more) {
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(link_.get(), requestor, XCB_CW_EVENT_MASK, &none);
  }
}

}  // namespace veltra::platform::x11
