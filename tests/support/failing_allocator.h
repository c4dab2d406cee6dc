// An allocator that fails on request: the test process's operator new and
// delete, which a test arms to make the k-th allocation from then on fail,
// so that a test can try every allocation of a scene in turn.
#pragma once

namespace failing_allocator {

// Counts allocations from now on, and makes the k-th fail (k from 1). When
// forGood, the process stays at its limit from that allocation on: only
// memory given back since can be taken again.
void Arm(long k, bool forGood);
// Counts allocations from now on, and makes the k-th and the count - 1
// after it fail, with memory back after them: as when a block is asked for
// that is larger than all a library could give back to try it again.
void ArmRun(long k, long count);
// Stops and resumes the count, for work of the test that must not fail.
void Pause();
void Resume();
// Whether an allocation failed since Arm.
bool Failed();

}  // namespace failing_allocator
