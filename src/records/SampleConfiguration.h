#pragma once

#include <QByteArray>

// The simulated unit's data memory in the program and in tarvexctl: eight 256-byte blocks holding a
// configuration as a unit stores it (words in word-cipher form, the marker word in place), so that it can be
// read, saved on the server and written back.
QByteArray sampleConfigurationMemory();
