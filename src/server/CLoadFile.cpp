#include "CLoadFile.h"
