// The thread a program runs on. Its stack is all reserved and committed
// before it starts: a stack that grows as it is used can be refused more
// address space halfway through a run, and then nothing is left but a
// crash. One file per platform makes the thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Runs body(context, lowest) on a new thread whose stack of `bytes` is
// reserved and committed before it starts, and waits for it to end;
// `lowest` is the lowest address of that stack the body may use. False,
// with nothing run, when such a thread cannot be had.
bool RunOnCommittedStack(std::size_t bytes, void (*body)(void* context, std::uintptr_t lowest), void* context);

// The same for a callable taking the lowest address.
template <typename Body>
bool RunOnCommittedStack(std::size_t bytes, Body& body) {
  return RunOnCommittedStack(
      bytes, [](void* context, std::uintptr_t lowest) { (*static_cast<Body*>(context))(lowest); }, &body);
}

}  // namespace quarvel
