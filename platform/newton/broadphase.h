// The broadphase: Bullet's dynamic-tree broadphase, with the insertion of a
// new proxy put off until the next step or query.
#pragma once

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace newton {

// The nodes of the trees that the broadphase builds itself, from blocks of
// its own rather than an allocation each. Bullet's tree frees a node through
// its aligned allocator, which reads the word before the node for the block
// to free; for a node of a pool that word leads the allocator hooks back to
// the pool, which gives the node to the next one built.
class NodePool {
 public:
  NodePool() = default;
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // Throws std::bad_alloc when memory runs out.
  btDbvtNode* Allocate();
  // Makes sure that so many nodes can be allocated without running out of
  // memory. Throws std::bad_alloc when memory runs out.
  void Reserve(std::size_t count);
  // Takes back a node that Bullet's aligned allocator frees, given what it
  // read before the node; false when that is a block of the C allocator.
  static bool Release(void* freed);

 private:
  // A node, the owner before it, and between them, right before the node,
  // the word Bullet's aligned allocator reads: the slot's address, tagged.
  struct alignas(alignof(btDbvtNode) > alignof(void*) ? alignof(btDbvtNode) : alignof(void*)) Slot {
    static constexpr std::size_t kNode =
        (2 * sizeof(void*) + alignof(btDbvtNode) - 1) / alignof(btDbvtNode) * alignof(btDbvtNode);
    unsigned char bytes[kNode + sizeof(btDbvtNode)];

    NodePool*& Owner() { return *reinterpret_cast<NodePool**>(bytes); }
    void*& Mark() { return *reinterpret_cast<void**>(bytes + kNode - sizeof(void*)); }
    void* Node() { return bytes + kNode; }
  };
  static constexpr std::size_t kFirstBlock = 64;
  static constexpr std::size_t kLargestBlock = 4096;

  // Takes a block of `size` slots; the largest come from the blocks kept
  // from destroyed worlds. Throws std::bad_alloc when memory runs out.
  static Slot* NewBlock(std::size_t size);

  std::vector<Slot*> blocks_;  // doubling in size up to the largest
  Slot* free_ = nullptr;       // linked through their marks
  std::size_t used_ = 0;       // slots handed out of the last block
  std::size_t blockSize_ = 0;  // slots in the last block
};

// The storage of the broadphase proxy of a collision object of a world of
// the library: it lives in the body, so that the proxy takes no allocation
// of its own.
void* ProxyStorageOf(void* collisionObject);

// Building a world places each body after creating it and gives it its mass
// afterwards, which takes it out of Bullet's world and back; inserted at
// once, each body would walk the tree four times and pair with whatever
// stood where it was created, and the tree, grown one leaf at a time in the
// order of a grid, becomes a list. A new proxy waits here instead, with its
// bounds kept up to date, until the broadphase is next asked for pairs or
// for what lies in a box; then the waiting proxies go into the tree in the
// order they were created and are paired as Bullet pairs a new proxy. When
// at least as many wait as the trees hold, the dynamic tree is rebuilt
// balanced with them in it, from the nodes of its pool, and one walk of the
// trees pairs them.
// The pool comes before Bullet's broadphase, so that it outlives the trees.
class Broadphase final : private NodePool, public btDbvtBroadphase {
 public:
  Broadphase();
  Broadphase(const Broadphase&) = delete;
  Broadphase& operator=(const Broadphase&) = delete;

  btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int shapeType, void* userPointer,
                                 int collisionFilterGroup, int collisionFilterMask, btDispatcher* dispatcher) override;
  void destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override;
  void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
               btDispatcher* dispatcher) override;
  void rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& rayCallback,
               const btVector3& aabbMin, const btVector3& aabbMax) override;
  void aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) override;
  void calculateOverlappingPairs(btDispatcher* dispatcher) override;

  // Puts every waiting proxy into the tree.
  void InsertWaiting();

  // A leaf of the tree being rebuilt, with the centre of its bounds.
  struct Leaf {
    btVector3 centre;
    btDbvtNode* node;
  };

 private:
  // A waiting proxy has this stage and no leaf.
  static constexpr int kWaiting = STAGECOUNT + 1;
  // Fewer waiting proxies than this go in one by one whatever the tree holds.
  static constexpr int kSmallestRebuild = 256;

  void Pair(btDbvtProxy* proxy);

  // The waiting proxies in creation order, linked through their links.
  btDbvtProxy* first_ = nullptr;
  btDbvtProxy* last_ = nullptr;
  int waiting_ = 0;
};

}  // namespace newton
