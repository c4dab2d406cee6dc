// The program's thread on Windows: the stack size given to the thread's
// making is what the system commits, so all of it is committed at once.
#include <windows.h>

#include <process.h>

#include "platform/quarvel/program_thread.h"

namespace quarvel {
namespace {

struct Start {
  void (*body)(void*, std::uintptr_t);
  void* context;
  std::size_t bytes;
};

unsigned __stdcall ThreadMain(void* argument) {
  auto* start = static_cast<Start*>(argument);
  // The committed part runs down from the top of the stack, which is the
  // end of the committed pages that this frame lies in. The bottom of the
  // stack's reservation is the system's: its guard pages, and the room it
  // needs to raise a stack overflow.
  constexpr std::uintptr_t kSystemPart = 64 << 10;
  MEMORY_BASIC_INFORMATION pages{};
  std::uintptr_t lowest = 0;
  if (VirtualQuery(&pages, &pages, sizeof pages) != 0) {
    auto top = reinterpret_cast<std::uintptr_t>(pages.BaseAddress) + pages.RegionSize;
    auto bottom = reinterpret_cast<std::uintptr_t>(pages.AllocationBase) + kSystemPart;
    lowest = top - bottom > start->bytes ? top - start->bytes : bottom;
  }
  start->body(start->context, lowest);
  return 0;
}

}  // namespace

bool RunOnCommittedStack(std::size_t bytes, void (*body)(void*, std::uintptr_t), void* context) {
  Start start{body, context, bytes};
  // Through the C run-time's own call, which readies it for the thread.
  std::uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(bytes), ThreadMain, &start, 0, nullptr);
  if (thread == 0) return false;
  auto handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return true;
}

}  // namespace quarvel
