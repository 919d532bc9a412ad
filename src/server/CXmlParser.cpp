#include "CXmlParser.h"
