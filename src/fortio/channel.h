// Output channels: numbered destinations for explicit-layout print-outs.
//
// A routine that prints on a channel (the matrix reports of the coordinate
// library take one as `ifc`) writes each line through put_channel_line.
// Channel 6 is standard output: its lines go through put_line and so through
// this thread's output sink. Any other number must first be attached to a
// file the caller has opened for writing; a line for a channel that is not
// attached ends the program with io_error naming the channel, so a print-out
// is never lost without a word.
//
// The table of attached channels is process-wide, like a unit number: a file
// attached by the main thread is seen by every thread. The caller keeps
// ownership of the file: detaching does not close it, and the caller must
// detach it before closing it.
#pragma once

#include <cstdio>
#include <string_view>

namespace fortio {

// Channel number of standard output; always open, cannot be attached.
inline constexpr int standard_output_channel = 6;

// Attaches an open file (write mode) to channel `unit`, replacing any file
// attached to that channel before. Refused with io_error for channel 6 and
// for a null file.
void attach_channel(int unit, std::FILE* file);

// Detaches channel `unit`; nothing happens when it is not attached. The file
// is flushed, not closed.
void detach_channel(int unit);

// True for channel 6 and for every attached channel.
bool channel_is_open(int unit);

// Writes the line exactly as given and a line feed on channel `unit`. An
// unknown channel or a failed write ends the program with io_error.
void put_channel_line(int unit, std::string_view text);

}  // namespace fortio
