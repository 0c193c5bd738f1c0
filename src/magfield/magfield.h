// Geomagnetic field library: epoch set-up with the IGRF-14 coefficients and
// the sun position (recalc_08, sun_08, records magfld1 / magfld2), its own
// frame rotations and coordinate conversions, the internal field, field-line
// tracing and the magnetopause models.
// Call recalc_08 for the wanted UT before anything else.
#pragma once

#include "magfield/epoch.h"
#include "magfield/frames.h"
#include "magfield/internal_field.h"
#include "magfield/magnetopause.h"
#include "magfield/trace.h"
