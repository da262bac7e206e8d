/*
 * Runs `fn` on a pthread created with the requested stack size and joins it before returning. The
 * join keeps `start` and `fn` alive for the thread's whole life, which is why passing their
 * addresses is enough.
 */
#include "base/stack_thread.h"

#include <pthread.h>

namespace {

struct ThreadStart {
  const std::function<void()>* fn;
  std::string name;
};

void* thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  // The name is cut to 15 bytes because Linux refuses longer thread names, and the result of
  // setting it is ignored.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  (*start->fn)();
  return nullptr;
}

}  // namespace

std::expected<void, SystemError> run_on_stack_thread(const std::string& name, std::size_t stack_bytes,
                                                     const std::function<void()>& fn) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(SystemError{error});
  // A stack-size error skips pthread_create, but the attributes are still destroyed below.
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  ThreadStart start{&fn, name};
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(SystemError{error});
  pthread_join(thread, nullptr);
  return {};
}
