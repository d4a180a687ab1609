// The program's QML plugins, imported once for every program built on the rig.
#include "app/static_plugins.h"
