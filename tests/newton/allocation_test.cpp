// Running out of memory inside the physics library: the creating functions
// return null rather than letting Bullet write through a null pointer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "physics/newton.h"

namespace {

// The address space the process uses now.
rlim_t AddressSpaceInUse() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// With a little address space left, worlds, shapes and bodies are made until
// one of them cannot be: that call returns null, and the process goes on.
// 0 when a creating call returned null, 2 when memory never ran out.
int CreateUntilMemoryRunsOut(rlim_t headroom) {
  rlimit limit{AddressSpaceInUse() + headroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  for (int i = 0; i < 100000; ++i) {
    NewtonWorld* world = NewtonCreate(nullptr, nullptr);
    if (!world) return 0;
    for (int k = 0; k < 100; ++k) {
      NewtonCollision* box = NewtonCreateBox(world, 1, 1, 1, nullptr);
      if (!box) return 0;
      if (!NewtonCreateBody(world, box)) return 0;
    }
  }
  return 2;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(OutOfMemory, CreatingCallsReturnNull) {
  // AddressSanitizer reserves far more address space than it uses, so a
  // limit on it cannot be set there.
  if (kSanitized) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  for (rlim_t headroom : {rlim_t{1} << 20, rlim_t{16} << 20, rlim_t{64} << 20}) {
    // In a process of its own, which the limit and the worlds die with.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(CreateUntilMemoryRunsOut(headroom));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "with " << (headroom >> 20) << " MiB to spare: signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "with " << (headroom >> 20) << " MiB to spare";
    }
  }
}

}  // namespace
