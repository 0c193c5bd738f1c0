// The whole coordinate and time library, with its matrix toolkit, in one
// include: every public header of src/vuraruro.
#pragma once

#include "vuraruro/angle_helpers.h"
#include "vuraruro/calendar.h"
#include "vuraruro/console_readers.h"
#include "vuraruro/day_numbers.h"
#include "vuraruro/eigen_vectors.h"
#include "vuraruro/library_info.h"
#include "vuraruro/local_frames.h"
#include "vuraruro/matrix.h"
#include "vuraruro/seasons.h"
#include "vuraruro/spherical.h"
#include "vuraruro/sunrise.h"
#include "vuraruro/time_of_day.h"
#include "vuraruro/time_param.h"
#include "vuraruro/transform.h"
#include "vuraruro/varmin.h"
