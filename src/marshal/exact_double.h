// Where the fast paths of the number text reader may count on exact double arithmetic. Two
// questions, which 32-bit x86 answers differently (the Android x86 ABI, which the plug-in is
// built for with -mfpmath=sse, has SSE doubles in the plug-in's own code and an x87 build of
// the C++ library):
//
// TORVANEL_EXACT_DOUBLE_ARITHMETIC: 1 when every operation of this code on doubles is rounded
// to double, as IEEE 754 binary64 rounds it: FLT_EVAL_METHOD 0, as on every 64-bit machine and
// on 32-bit x86 with SSE. Where the compiler evaluates in a wider format (x87, FLT_EVAL_METHOD
// 2) or does not say (-1), a quotient of two exact doubles may be rounded twice, first to the
// wider format, and come out one unit in the last place off; fast paths that are exact only
// through one correctly rounded operation are left out there, and their texts go to strtod.
// (The number writer's six-digit path needs no such care: excess precision can only make its
// check fail for a text that would have been right, which then takes the general path.)
//
// TORVANEL_EXACT_FROM_CHARS: 1 when the C++ library has std::from_chars for double and it reads
// plain decimals exactly, as strtod does. This is a matter of how the library itself was
// compiled, not of the flags of this code: on 32-bit x86 libstdc++ is built for the x87 unit,
// whose extended precision puts some texts one unit in the last place off, so std::from_chars
// is not used there at all.
#ifndef TORVANEL_MARSHAL_EXACT_DOUBLE_H
#define TORVANEL_MARSHAL_EXACT_DOUBLE_H

#include <cfloat>
#include <charconv>

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
#define TORVANEL_EXACT_DOUBLE_ARITHMETIC 1
#else
#define TORVANEL_EXACT_DOUBLE_ARITHMETIC 0
#endif

#if defined(__cpp_lib_to_chars) && !defined(__i386__)
#define TORVANEL_EXACT_FROM_CHARS 1
#else
#define TORVANEL_EXACT_FROM_CHARS 0
#endif

#endif
