// ISO time library: ISO-8601 date strings, day and second arithmetic on
// them, a format builder and console helpers.
#pragma once

#include "isotime/arithmetic.h"
#include "isotime/codec.h"
#include "isotime/console.h"
#include "isotime/format_builder.h"
