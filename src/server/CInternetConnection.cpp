#include "CInternetConnection.h"
