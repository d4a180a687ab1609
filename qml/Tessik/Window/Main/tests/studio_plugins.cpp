// The program's QML plugins, imported once for every program built on the rig.
#include "qml/static_plugins.h"
