// The tetrahedron toolkit for four spacecraft in formation: geometry,
// barycentric gradient estimates, shape and quality criteria, curlometer.
#pragma once

#include "tetra/barycentric.h"
#include "tetra/curlometer.h"
#include "tetra/geometry.h"
#include "tetra/records.h"
#include "tetra/shape.h"
