// Whether a graphical display can be reached, so that the updater can choose between its window
// and the terminal before a toolkit would abort on an unreachable display.
//
// Any thread.
#pragma once

// True when WAYLAND_DISPLAY is set, or DISPLAY names an X server that accepts a connection (local
// displays are tried on their socket; remote ones are taken as reachable).
bool IsDisplayReachable();
