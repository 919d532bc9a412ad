#pragma once

#include <QProcessEnvironment>
#include <QString>

// How the window is drawn. The web view makes the whole window an OpenGL surface; with no graphics processor
// to run it (a virtual machine, a remote or virtual X server), Mesa emulates OpenGL on the processor, which
// compiles its shaders at start and composes every frame of the window pixel by pixel. Drawing in software
// then does the same work for about half the processor time and memory.
namespace GraphicsChoice {

// Whether to draw in software: the user's own choice of scene graph backend wins; otherwise when Mesa is told
// to draw in software (LIBGL_ALWAYS_SOFTWARE), or when `deviceFolder` (/dev/dri) holds no render node this
// process may open.
bool drawInSoftware(const QProcessEnvironment& environment, const QString& deviceFolder = QStringLiteral("/dev/dri"));

// Makes this process's choice, before the application object exists: software, or OpenGL with the contexts the
// web engine shares with the widgets.
void apply();

} // namespace GraphicsChoice
