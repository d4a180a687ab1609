/*
 * Runs the Qt Quick Test documents in one program, with QuickSetup preparing each engine.
 */
#include <QtQuickTest>

#include "qml/Tessik/Utils/tests/support/quick_setup.h"

QUICK_TEST_MAIN_WITH_SETUP(controls, QuickSetup)
