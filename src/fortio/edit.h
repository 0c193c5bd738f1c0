// Edit descriptors: Fortran explicit layouts of integers, texts and reals.
// Each appends exactly w characters, right-justified, or w asterisks when the
// value does not fit (a negative width writes nothing). Reals are rounded
// correctly from their exact binary value (an exact tie goes to the even
// digit). The char* forms write into a caller's buffer of at least w bytes and
// return the end; they allocate nothing (hot paths use them).
#pragma once

#include <string>
#include <string_view>

#include "fortio/single_precision.h"

namespace fortio {

char* write_i(char* p, long long v, int w);          // Iw
char* write_i(char* p, long long v, int w, int m);   // Iw.m: at least m digits
char* write_a(char* p, std::string_view s, int w);   // Aw: right-justified, or the first w characters
char* write_f(char* p, double v, int w, int d);      // Fw.d (Fw.0 ends in its decimal point: "  0.")
char* write_e(char* p, double v, int w, int d);      // Ew.d: 0.ddddE+xx
char* write_1pe(char* p, double v, int w, int d);    // 1PEw.d: d.dddE+xx

void put_i(std::string& out, long long v, int w);
void put_i(std::string& out, long long v, int w, int m);
void put_a(std::string& out, std::string_view s, int w);
void put_f(std::string& out, double v, int w, int d);
void put_e(std::string& out, double v, int w, int d);
void put_1pe(std::string& out, double v, int w, int d);

}  // namespace fortio
