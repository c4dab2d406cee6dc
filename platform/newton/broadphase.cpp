// The broadphase that puts off inserting new proxies: see broadphase.h.
#include "platform/newton/broadphase.h"

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <LinearMath/btAlignedAllocator.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/newton/allocation.h"
#include "platform/newton/body.h"
#include "platform/newton/pages.h"

namespace newton {

void* ProxyStorageOf(void* collisionObject) {
  return static_cast<NewtonBody*>(static_cast<btCollisionObject*>(collisionObject)->getUserPointer())->proxyStorage;
}

namespace {

// Bullet's stage lists: an item taken out of its list.
void StageRemove(btDbvtProxy* proxy, btDbvtProxy*& list) {
  if (proxy->links[0]) {
    proxy->links[0]->links[1] = proxy->links[1];
  } else {
    list = proxy->links[1];
  }
  if (proxy->links[1]) proxy->links[1]->links[0] = proxy->links[0];
}

// Bullet's stage lists: the newest proxy first, linked through links.
void StageAppend(btDbvtProxy* proxy, btDbvtProxy*& list) {
  proxy->links[0] = nullptr;
  proxy->links[1] = list;
  if (list) list->links[0] = proxy;
  list = proxy;
}

// Adds the pairs of overlapping leaves that Bullet's tree walks report, as
// Bullet adds the pairs of a proxy it inserts: each pair once, the proxy of
// the lower id first. A walk of one proxy's bounds reports single leaves,
// paired with that proxy.
class PairCollector final : public btDbvt::ICollide {
 public:
  PairCollector(btDbvtBroadphase& broadphase, btDbvtProxy* proxy) : broadphase_(broadphase), proxy_(proxy) {}

  void Process(const btDbvtNode* first, const btDbvtNode* second) override {
    Add(static_cast<btDbvtProxy*>(first->data), static_cast<btDbvtProxy*>(second->data));
  }
  void Process(const btDbvtNode* leaf) override { Add(proxy_, static_cast<btDbvtProxy*>(leaf->data)); }

 private:
  void Add(btDbvtProxy* first, btDbvtProxy* second) {
    if (first == second) return;
    if (first->m_uniqueId > second->m_uniqueId) std::swap(first, second);
    broadphase_.m_paircache->addOverlappingPair(first, second);
    ++broadphase_.m_newpairs;
  }

  btDbvtBroadphase& broadphase_;
  btDbvtProxy* proxy_;
};

// Bullet's walk of two trees for their overlapping leaves, pair for pair in
// the order of Bullet's own walk, on the tree's own stack. A tree rebuilt
// from many leaves is far larger than the cache, and the walk, which goes
// down a level at each step, would wait on memory at nearly every node: a
// pair of nodes tested asks for their children ahead, which the walk reads
// next whether or not the two overlap, since each node is also walked
// against itself.
void CollidePairs(btDbvt& tree, const btDbvtNode* root0, const btDbvtNode* root1, PairCollector& collector) {
  using Pair = btDbvt::sStkNN;
  btAlignedObjectArray<Pair>& stack = tree.m_stkStack;
  int depth = 1;
  int threshold = btDbvt::DOUBLE_STACKSIZE - 4;
  stack.resize(btDbvt::DOUBLE_STACKSIZE);
  stack[0] = Pair(root0, root1);
  auto askChildren = [](const btDbvtNode* node) {
    if (node->isleaf()) return;
    for (const btDbvtNode* child : node->childs) {
      // A node may straddle two lines: its bounds and its children.
      __builtin_prefetch(&child->volume);
      __builtin_prefetch(&child->childs[1]);
    }
  };
  do {
    Pair pair = stack[--depth];
    if (depth > threshold) {
      stack.resize(stack.size() * 2);
      threshold = stack.size() - 4;
    }
    const btDbvtNode* a = pair.a;
    const btDbvtNode* b = pair.b;
    if (a == b) {
      if (a->isinternal()) {
        stack[depth++] = Pair(a->childs[0], a->childs[0]);
        stack[depth++] = Pair(a->childs[1], a->childs[1]);
        stack[depth++] = Pair(a->childs[0], a->childs[1]);
      }
      continue;
    }
    askChildren(a);
    askChildren(b);
    if (!Intersect(a->volume, b->volume)) continue;
    if (a->isinternal() && b->isinternal()) {
      stack[depth++] = Pair(a->childs[0], b->childs[0]);
      stack[depth++] = Pair(a->childs[1], b->childs[0]);
      stack[depth++] = Pair(a->childs[0], b->childs[1]);
      stack[depth++] = Pair(a->childs[1], b->childs[1]);
    } else if (a->isinternal()) {
      stack[depth++] = Pair(a->childs[0], b);
      stack[depth++] = Pair(a->childs[1], b);
    } else if (b->isinternal()) {
      stack[depth++] = Pair(a, b->childs[0]);
      stack[depth++] = Pair(a, b->childs[1]);
    } else {
      collector.Process(a, b);
    }
  } while (depth);
}

// A node for the tree: the one it keeps for its next node, else one of the pool.
btDbvtNode* NewNode(btDbvt& tree, NodePool& pool) {
  btDbvtNode* node = tree.m_free;
  if (node) {
    tree.m_free = nullptr;
  } else {
    node = pool.Allocate();
  }
  node->parent = nullptr;
  node->data = nullptr;
  node->childs[1] = nullptr;
  return node;
}

// Builds a balanced tree over the leaves: split at the median of their
// centres along the axis where the centres spread most, and each half built
// the same way. The centres sit beside the nodes in one array, so that the
// splits do not chase pointers; the leaf nodes, which joining the halves
// reads, lie in creation order, far apart in a large tree, so a part of few
// leaves asks for all of them ahead, once. Returns its root.
btDbvtNode* BuildBalanced(btDbvt& tree, NodePool& pool, Broadphase::Leaf* leaves, std::size_t count,
                          bool leavesAsked = false) {
  if (count == 1) return leaves[0].node;
  constexpr std::size_t kAskLeavesAt = 32;
  if (!leavesAsked && count <= kAskLeavesAt) {
    for (std::size_t i = 0; i < count; ++i) {
      // The leaf's bounds, and its parent, which may lie on the next line.
      __builtin_prefetch(&leaves[i].node->volume);
      __builtin_prefetch(&leaves[i].node->parent);
    }
    leavesAsked = true;
  }
  btVector3 lowest = leaves[0].centre, highest = lowest;
  for (std::size_t i = 1; i < count; ++i) {
    lowest.setMin(leaves[i].centre);
    highest.setMax(leaves[i].centre);
  }
  int axis = (highest - lowest).maxAxis();
  std::size_t half = count / 2;
  std::nth_element(leaves, leaves + half, leaves + count,
                   [axis](const Broadphase::Leaf& left, const Broadphase::Leaf& right) {
                     return left.centre[axis] < right.centre[axis];
                   });
  btDbvtNode* node = NewNode(tree, pool);
  node->childs[0] = BuildBalanced(tree, pool, leaves, half, leavesAsked);
  node->childs[1] = BuildBalanced(tree, pool, leaves + half, count - half, leavesAsked);
  node->childs[0]->parent = node;
  node->childs[1]->parent = node;
  Merge(node->childs[0]->volume, node->childs[1]->volume, node->volume);
  return node;
}

// Gathers the leaves under the node into the list and frees its inner nodes
// the way Bullet's tree frees them.
void TakeLeaves(btDbvt& tree, btDbvtNode* node, std::vector<Broadphase::Leaf>& leaves) {
  if (node->isleaf()) {
    leaves.push_back({node->volume.Center(), node});
    return;
  }
  TakeLeaves(tree, node->childs[0], leaves);
  TakeLeaves(tree, node->childs[1], leaves);
  btAlignedFree(tree.m_free);
  tree.m_free = node;
}

// Bullet's pair cache, whose hash tables grow after the list of pairs has
// taken the new pair: when growing them ran out of memory, the list kept a
// pair that was never made. Their room is taken before the list grows.
class PairCache final : public btHashedOverlappingPairCache {
 public:
  btBroadphasePair* addOverlappingPair(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) override {
    const btBroadphasePairArray& pairs = getOverlappingPairArray();
    if (pairs.size() == pairs.capacity()) {
      // The list's next capacity, as Bullet's arrays grow.
      int grown = pairs.size() ? 2 * pairs.size() : 1;
      m_hashTable.reserve(grown);
      m_next.reserve(grown);
    }
    return btHashedOverlappingPairCache::addOverlappingPair(proxy0, proxy1);
  }
};

}  // namespace

NodePool::~NodePool() {
  std::size_t size = kFirstBlock;
  for (Slot* block : blocks_) {
    if (size == kLargestBlock) {
      GiveBackBlock(block, kLargestBlock * sizeof(Slot), false);
    } else {
      delete[] block;
    }
    size = std::min(2 * size, kLargestBlock);
  }
}

NodePool::Slot* NodePool::NewBlock(std::size_t size) {
  static_assert(alignof(Slot) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a kept block is aligned as new aligns");
  if (size == kLargestBlock) return static_cast<Slot*>(TakeBlock(kLargestBlock * sizeof(Slot), false));
  return new Slot[size];
}

btDbvtNode* NodePool::Allocate() {
  Slot* slot = free_;
  if (slot) {
    free_ = static_cast<Slot*>(slot->Mark());
  } else {
    if (used_ == blockSize_) {
      std::size_t size = blockSize_ ? std::min(2 * blockSize_, kLargestBlock) : kFirstBlock;
      // The list is grown before the block is taken, so that running out of
      // memory leaves the pool as it was.
      if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.empty() ? 8 : 2 * blocks_.size());
      blocks_.push_back(NewBlock(size));
      blockSize_ = size;
      used_ = 0;
    }
    slot = &blocks_.back()[used_++];
    slot->Owner() = this;
  }
  slot->Mark() = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(slot) | 1);
  return new (slot->Node()) btDbvtNode();
}

void NodePool::Reserve(std::size_t count) {
  std::size_t available = blockSize_ - used_;
  for (Slot* slot = free_; slot && available < count; slot = static_cast<Slot*>(slot->Mark())) ++available;
  while (available < count) {
    std::size_t size = blockSize_ ? std::min(2 * blockSize_, kLargestBlock) : kFirstBlock;
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.empty() ? 8 : 2 * blocks_.size());
    Slot* block = NewBlock(size);
    // What is left of the last block goes to the free list, so that the
    // new block does not lose it.
    for (; used_ < blockSize_; ++used_) {
      Slot& slot = blocks_.back()[used_];
      slot.Owner() = this;
      slot.Mark() = free_;
      free_ = &slot;
    }
    blocks_.push_back(block);
    blockSize_ = size;
    used_ = 0;
    available += size;
  }
}

bool NodePool::Release(void* freed) {
  auto bits = reinterpret_cast<std::uintptr_t>(freed);
  // The C allocator's blocks are aligned; a slot's mark is its address plus one.
  if ((bits & 1) == 0) return false;
  auto* slot = reinterpret_cast<Slot*>(bits - 1);
  NodePool& pool = *slot->Owner();
  slot->Mark() = pool.free_;
  pool.free_ = slot;
  return true;
}

// Bullet frees the pair cache as it frees its own.
Broadphase::Broadphase() : btDbvtBroadphase(new (btAlignedAlloc(sizeof(PairCache), 16)) PairCache) {
  m_releasepaircache = true;
}

btBroadphaseProxy* Broadphase::createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int, void* userPointer,
                                           int collisionFilterGroup, int collisionFilterMask, btDispatcher*) {
  auto* proxy = new (ProxyStorageOf(userPointer))
      btDbvtProxy(aabbMin, aabbMax, userPointer, collisionFilterGroup, collisionFilterMask);
  proxy->m_uniqueId = ++m_gid;
  proxy->stage = kWaiting;
  proxy->leaf = nullptr;
  proxy->links[0] = last_;
  proxy->links[1] = nullptr;
  if (last_) {
    last_->links[1] = proxy;
  } else {
    first_ = proxy;
  }
  last_ = proxy;
  ++waiting_;
  return proxy;
}

// Bullet's removal of a proxy, but for its storage, which is the body's.
void Broadphase::destroyProxy(btBroadphaseProxy* absolute, btDispatcher* dispatcher) {
  auto* proxy = static_cast<btDbvtProxy*>(absolute);
  if (proxy->stage == kWaiting) {
    // A waiting proxy has no pairs yet.
    btDbvtProxy* previous = proxy->links[0];
    btDbvtProxy* next = proxy->links[1];
    (previous ? previous->links[1] : first_) = next;
    (next ? next->links[0] : last_) = previous;
    --waiting_;
  } else {
    btDbvt& tree = m_sets[proxy->stage == STAGECOUNT ? FIXED_SET : DYNAMIC_SET];
    tree.remove(proxy->leaf);
    StageRemove(proxy, m_stageRoots[proxy->stage]);
    m_paircache->removeOverlappingPairsContainingProxy(proxy, dispatcher);
    m_needcleanup = true;
  }
  proxy->~btDbvtProxy();
}

void Broadphase::setAabb(btBroadphaseProxy* absolute, const btVector3& aabbMin, const btVector3& aabbMax,
                         btDispatcher* dispatcher) {
  auto* proxy = static_cast<btDbvtProxy*>(absolute);
  if (proxy->stage != kWaiting) {
    btDbvtBroadphase::setAabb(proxy, aabbMin, aabbMax, dispatcher);
    return;
  }
  proxy->m_aabbMin = aabbMin;
  proxy->m_aabbMax = aabbMax;
}

void Broadphase::rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& rayCallback,
                         const btVector3& aabbMin, const btVector3& aabbMax) {
  InsertWaiting();
  btDbvtBroadphase::rayTest(rayFrom, rayTo, rayCallback, aabbMin, aabbMax);
}

void Broadphase::aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) {
  InsertWaiting();
  btDbvtBroadphase::aabbTest(aabbMin, aabbMax, callback);
}

void Broadphase::calculateOverlappingPairs(btDispatcher* dispatcher) {
  InsertWaiting();
  // Bullet's pass first moves the proxies of the next stage from the
  // dynamic tree to the fixed one, each removed and then inserted: the
  // nodes of the insertions are held ahead, since running out of memory
  // between the two would leave a proxy with a leaf already freed.
  std::size_t moving = 0;
  for (btDbvtProxy* proxy = m_stageRoots[(m_stageCurrent + 1) % STAGECOUNT]; proxy; proxy = proxy->links[1]) {
    ++moving;
  }
  // A leaf and its new parent each, with room for what the aligned
  // allocator adds to a node.
  HeldBlocks nodes(2 * moving, 2 * sizeof(btDbvtNode));
  btDbvtBroadphase::calculateOverlappingPairs(dispatcher);
}

void Broadphase::Pair(btDbvtProxy* proxy) {
  PairCollector collector(*this, proxy);
  const btDbvtVolume& bounds = proxy->leaf->volume;
  m_sets[DYNAMIC_SET].collideTV(m_sets[DYNAMIC_SET].m_root, bounds, collector);
  m_sets[FIXED_SET].collideTV(m_sets[FIXED_SET].m_root, bounds, collector);
}

void Broadphase::InsertWaiting() {
  if (!first_) return;
  btDbvt& tree = m_sets[DYNAMIC_SET];
  bool rebuild = waiting_ >= kSmallestRebuild && waiting_ >= tree.m_leaves + m_sets[FIXED_SET].m_leaves;
  if (!rebuild) {
    // One by one, each proxy leaving the waiting list once it is in the
    // tree, so that running out of memory leaves the rest waiting.
    while (btDbvtProxy* proxy = first_) {
      btDbvtNode* leaf = tree.insert(btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax), proxy);
      first_ = proxy->links[1];
      (first_ ? first_->links[0] : last_) = nullptr;
      --waiting_;
      proxy->leaf = leaf;
      proxy->stage = m_stageCurrent;
      StageAppend(proxy, m_stageRoots[m_stageCurrent]);
      Pair(proxy);
    }
    return;
  }
  // Taken first, so that taking the tree apart and building it again cannot
  // run out of memory: a leaf for each waiting proxy and the inner nodes of
  // the whole tree, whatever the old inner nodes give back.
  std::size_t leaves = static_cast<std::size_t>(tree.m_leaves) + static_cast<std::size_t>(waiting_);
  std::vector<Leaf> nodes;
  nodes.reserve(leaves);
  Reserve(static_cast<std::size_t>(waiting_) + leaves - 1);
  if (tree.m_root) TakeLeaves(tree, tree.m_root, nodes);
  // The waiting proxies lie in their bodies, which the world's arena keeps
  // side by side in creation order, the order of the list: the proxy some
  // bodies on is asked for ahead by its likely address, a guess that costs
  // a wasted prefetch where a block ends or a body was freed.
  bool prefetch = static_cast<std::size_t>(waiting_) >= kPrefetchFrom;
  for (btDbvtProxy* proxy = first_; proxy;) {
    if (prefetch) {
      auto ahead = reinterpret_cast<std::uintptr_t>(proxy) + kFarAhead * sizeof(NewtonBody);
      Prefetch(reinterpret_cast<const void*>(ahead), sizeof(btDbvtProxy));
    }
    btDbvtProxy* next = proxy->links[1];
    proxy->stage = m_stageCurrent;
    btDbvtVolume bounds = btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax);
    StageAppend(proxy, m_stageRoots[m_stageCurrent]);
    proxy->leaf = NewNode(tree, *this);
    proxy->leaf->volume = bounds;
    proxy->leaf->data = proxy;
    nodes.push_back({bounds.Center(), proxy->leaf});
    proxy = next;
  }
  first_ = last_ = nullptr;
  tree.m_root = BuildBalanced(tree, *this, nodes.data(), nodes.size());
  tree.m_root->parent = nullptr;
  tree.m_leaves += waiting_;
  // One walk of the trees pairs every leaf with every other it overlaps,
  // at far less cost than a walk per new leaf; pairs already known are
  // found again and kept.
  PairCollector collector(*this, nullptr);
  CollidePairs(tree, tree.m_root, tree.m_root, collector);
  btDbvt& fixed = m_sets[FIXED_SET];
  if (fixed.m_root) CollidePairs(tree, tree.m_root, fixed.m_root, collector);
  waiting_ = 0;
}

}  // namespace newton
