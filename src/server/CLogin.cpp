#include "CLogin.h"
