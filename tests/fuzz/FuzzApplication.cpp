/*
 * Sets Qt's platform variables, which are read when the application is created.
 */
#include "FuzzApplication.h"

#include <QByteArray>
#include <QtGlobal>

void prepareFuzzEnvironment() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype");
}
