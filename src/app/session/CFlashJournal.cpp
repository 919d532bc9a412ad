#include "CFlashJournal.h"

// (being written)
