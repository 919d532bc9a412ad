#pragma once

#include <QString>

// The folder that holds the settings file, the cookies and the downloads: the user's application data
// folder, or ~/.TXTmp when that cannot be used. Whichever already exists wins; otherwise the first
// that can be created (owner-only) is made. Needs the application's name set first.
QString workingFolder();
