// File stage: reads measurement file names from the operator's input, opens
// each file and hands every readable record to record processing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "fortio/line_reader.h"
#include "voxfill/engine.h"
#include "voxfill/progress.h"
#include "voxfill/record_parse.h"
#include "voxfill/run_state.h"

namespace voxfill {

class record_pipeline;

// Longest file name taken from a name line, characters.
inline constexpr std::size_t name_length = 255;

// The measurement file refused whenever the IGRF field is subtracted: its
// field is known to disagree with the model.
inline constexpr std::string_view excluded_file = "FGMPOS_asc_database/2004/2004_09/C1_FGM_SPIN_20040904.txt";

// Whether a measurement file's name (relative or absolute) names
// excluded_file: its last components are those of excluded_file, "."
// components and repeated slashes not counting. Symbolic links and ".."
// are not resolved.
bool is_excluded_file(std::string_view path);

// The operator's input, read line by line.
using fortio::input_lines;

// Column layout of a measurement record "(a24,1x,6E14.6,1x,a2)", columns
// counted from 1: the ISO time, then Bx, By, Bz, X, Y, Z; the spacecraft tag
// of columns 111-112 is not used.
inline constexpr int record_time_col = 1, record_time_width = 24;
inline constexpr int record_real_col = 26, record_real_width = 14, record_real_digits = 6;
inline constexpr int record_reals = 6;
// Columns of a record that are read (time to spacecraft tag); the rest of a
// longer line is ignored.
inline constexpr std::size_t record_line_bytes = record_line_columns;

// Reads one measurement record: the six reals (E14.6) of columns 26-109 and
// the time of columns 1-19. Returns 0, or the fortio read status of the
// first failure, left to right (read_short_line for a line that ends before
// column 109; read_bad_year .. read_bad_day for a date the time set-up would
// refuse). Field in nT, position in km, GSE.
int read_record(std::string_view line, record_time& t, float& bx, float& by, float& bz, float& px, float& py,
                float& pz);

// Same, with parse kernel k: a line the kernel does not vouch for (and every
// line with parse_kernel::scalar) is read field by field. Every kernel gives
// the same status and, for status 0, the same values.
int read_record(parse_kernel k, std::string_view line, record_time& t, float& bx, float& by, float& bz, float& px,
                float& py, float& pz);

// Reports a record that could not be read (read status `status`) and counts
// it; the rest of its file is not read.
void report_unreadable_record(run_state& st, int status);

// Processes every record of an open measurement file (the record loop and the
// per-file report), counting it as file number st.nf: on the pipeline's
// workers when one is given, else on this thread.
void read_measurement_file(run_state& st, std::FILE* file, const std::string& name,
                           record_pipeline* pipeline = nullptr, progress_line* progress = nullptr);

// Opens a measurement file by name (read-only; nothing is created) and
// reads it as file number st.nf + 1, with its per-file lines unless
// st.quiet. False, after "*** file cannot be openned, ignored", when it
// cannot be opened. With a pipeline the file's records and its counting are
// committed while the next files are read, or by the pipeline's finish.
bool open_and_read_ahead(run_state& st, const std::string& name, record_pipeline* pipeline, progress_line& progress);

// Runs the name loop until the operator's input ends, on the pipeline's
// workers when one is given.
void run_file_stage(run_state& st, input_lines& names, record_pipeline* pipeline, progress_line& progress);

// Same, on one worker per core.
void run_file_stage(run_state& st, input_lines& names);

}  // namespace voxfill
