#include "CJavaScriptBridge.h"
