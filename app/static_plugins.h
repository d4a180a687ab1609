// The program's QML plugins, imported statically. Include this in exactly one
// file of a program that links tessik_qml_modules: the engine then finds each plugin
// by the URI its qmldir names. Tessik.App is left out on purpose: nothing
// imports it, and its qmldir names URIs nobody registers.
#pragma once

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tessik_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_ConfigPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_PopupPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_PreviewPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_PubsubPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_QmlPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_SystemPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_UtilsPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_UxPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_WindowPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_Window_ControllerPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_Window_LeftPanelPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_Window_MainPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_Window_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_Window_OthersPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_Window_SettingPlugin)
Q_IMPORT_QML_PLUGIN(Tessik_Window_UtilsPlugin)
