/*
 * Passes a name and a body to a new detached pthread in one heap record, which the starter owns
 * until pthread_create succeeds and the new thread frees when it ends.
 */
#include "support/threads.hpp"

#include "support/system.hpp"

#include <pthread.h>

#include <memory>

namespace noxa {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* run_thread(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  name_this_thread(start->name);
  start->body();
  return nullptr;
}

}  // namespace

Status start_detached_thread(std::string_view name, std::function<void()> body) {
  // The name is copied into the record because the caller's view may be gone before the new thread
  // reads it.
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name), std::move(body)});
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return failure(error_text(error));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, run_thread, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return failure(error_text(error));
  start.release();  // The thread owns it now.
  return {};
}

}  // namespace noxa
