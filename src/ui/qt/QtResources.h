// The pictures compiled into the library (res/resources.qrc, under :/pellwick). The library is a
// static archive: a program that does not link all of it must register them itself, once.
//
// UI thread only.
#pragma once

// Registers the resources; later calls do nothing.
void InitQtResources();
