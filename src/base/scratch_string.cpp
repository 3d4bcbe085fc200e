/*
 * Gives the header's extern slots their one definition, shared by all includers.
 */
#include "base/scratch_string.h"

namespace torvanel {

ScratchSlot g_blockScratch;
ScratchSlot g_javaTextScratch;

}  // namespace torvanel
