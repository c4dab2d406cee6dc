// Conversion between the interface's matrices and Bullet's transforms.
#include "platform/newton/math_functions.h"

namespace newton {

// Scale and shear are dropped, and transform is written only once every test has passed.
bool ReadMatrix(const float* matrix, btTransform& transform) {
  if (!AreFinite(matrix, 16)) return false;
  btVector3 x(matrix[0], matrix[1], matrix[2]);
  btVector3 y(matrix[4], matrix[5], matrix[6]);
  btScalar xLength = x.length();
  if (xLength < 1e-6f) return false;
  x /= xLength;
  // Needs x at unit length: rows (2,0,0) and (1,1,0) give x (1,0,0) and y (0,1,0). A second row
  // parallel to the first leaves almost nothing and is refused below.
  y -= x * x.dot(y);
  btScalar yLength = y.length();
  if (yLength < 1e-6f) return false;
  y /= yLength;
  btVector3 z = x.cross(y);  // right-handed whatever the third row said
  // Bullet's constructor takes its elements row by row, so the axes go in as columns.
  transform.setBasis(btMatrix3x3(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z()));
  transform.setOrigin(btVector3(matrix[12], matrix[13], matrix[14]));
  return true;
}

void WriteMatrix(const btTransform& transform, float* matrix) {
  const btMatrix3x3& basis = transform.getBasis();
  for (int row = 0; row < 3; ++row) {
    // Column 1, the body's y axis, fills elements 4 to 6.
    btVector3 axis = basis.getColumn(row);
    matrix[4 * row + 0] = axis.x();
    matrix[4 * row + 1] = axis.y();
    matrix[4 * row + 2] = axis.z();
    matrix[4 * row + 3] = 0;
  }
  matrix[12] = transform.getOrigin().x();
  matrix[13] = transform.getOrigin().y();
  matrix[14] = transform.getOrigin().z();
  matrix[15] = 1;
}

}  // namespace newton
