#include "ui/qt/QtResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the registration function in the enclosing namespace, so this stays
// at global scope.
void InitQtResources() {
    static const bool bDone = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    static_cast<void>(bDone);
}
