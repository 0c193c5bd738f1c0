// Fixed-format text I/O shared by every library and program of the project.
// Each concept has its own header; this one includes them all.
#pragma once

#include "fortio/channel.h"
#include "fortio/data_file.h"
#include "fortio/edit.h"
#include "fortio/ends.h"
#include "fortio/free_format.h"
#include "fortio/line_reader.h"
#include "fortio/output.h"
#include "fortio/reads.h"
#include "fortio/single_precision.h"
#include "fortio/status.h"
