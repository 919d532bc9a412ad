#pragma once

#include <QtGlobal>

// Registers the compiled-in images. They sit in a static library, where the linker keeps them only when
// something refers to them: every widget that shows one calls this first (calling it again is harmless).
inline void initTarvexResources()
{
    Q_INIT_RESOURCE(resources);
}
