// torvanel.print: the module function that hands a text to the Java side.
#ifndef TORVANEL_OUTBOUND_PRINT_H
#define TORVANEL_OUTBOUND_PRINT_H

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// {"print", print}, for the module loader.
extern const luaL_Reg kPrintFunctions[];

}  // namespace torvanel

#endif
