#include "input/injection.h"

#include <thread>

namespace veltra::input {

// Placeholder until the input module lands.
void queue_event(InjectionQueue& queue, InputEvent event) { (void)queue.try_push(std::move(event)); }

void safety_reset(InjectionQueue& queue) { (void)queue.push(InputEvent{ev::Reset{}}); }

void start_injection_worker(std::shared_ptr<InjectionQueue> queue, HostState&) {
  std::thread([queue] {
    while (queue->pop()) {
    }
  }).detach();
}

}  // namespace veltra::input
