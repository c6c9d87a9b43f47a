#pragma once

// Interface 12 belongs to the kernel's stream family; one declaration serves the network code too.
#include "kernel/stream/StreamInterfaces.h"
