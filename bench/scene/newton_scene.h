// The benchmark scene driven through the physics library's C interface.
#pragma once

#include "bench/scene/scene.h"
#include "physics/newton.h"

namespace bench {

class NewtonScene {
 public:
  NewtonScene(int count, bool drop);
  ~NewtonScene();
  NewtonScene(const NewtonScene&) = delete;
  NewtonScene& operator=(const NewtonScene&) = delete;

  StepEvents Step();
  NewtonWorld* world() const { return world_; }

 private:
  NewtonWorld* world_;
};

}  // namespace bench
