// The program's thread on POSIX systems: a pthread on a stack mapped whole
// beforehand, with a page below it that faults, so that its bounds are
// known exactly and no page of it waits for address space.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/quarvel/program_thread.h"

namespace quarvel {
namespace {

struct Start {
  void (*body)(void*, std::uintptr_t);
  void* context;
  std::uintptr_t lowest;
};

void* ThreadMain(void* argument) {
  auto* start = static_cast<Start*>(argument);
  start->body(start->context, start->lowest);
  return nullptr;
}

}  // namespace

bool RunOnCommittedStack(std::size_t bytes, void (*body)(void*, std::uintptr_t), void* context) {
  auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  bytes = (bytes + page - 1) / page * page;
  // Private and writable: the system counts every page of it now, against
  // the address-space limit and the memory it has promised.
  void* mapping = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  auto* guard = static_cast<unsigned char*>(mapping);
  bool made = false;
  pthread_attr_t attributes;
  if (mprotect(guard, page, PROT_NONE) == 0 && pthread_attr_init(&attributes) == 0) {
    Start start{body, context, reinterpret_cast<std::uintptr_t>(guard + page)};
    pthread_t thread;
    made = pthread_attr_setstack(&attributes, guard + page, bytes) == 0 &&
           pthread_create(&thread, &attributes, ThreadMain, &start) == 0;
    pthread_attr_destroy(&attributes);
    if (made) pthread_join(thread, nullptr);
  }
  munmap(mapping, bytes + page);
  return made;
}

}  // namespace quarvel
