#include "CFirmwareCache.h"

// (being written)
