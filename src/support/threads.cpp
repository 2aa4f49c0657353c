#include "support/threads.hpp"

#include <pthread.h>

#include <cstring>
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

void name_this_thread(std::string_view name) {
  if (name.empty()) return;
  // The kernel keeps 15 bytes of a thread's name; a longer name is cut, not refused.
  const std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}

Status start_detached_thread(std::string_view name, std::function<void()> body) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name), std::move(body)});
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return failure(strerrordesc_np(error));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, run_thread, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return failure(strerrordesc_np(error));
  start.release();  // The thread owns it now.
  return {};
}

}  // namespace noxa
