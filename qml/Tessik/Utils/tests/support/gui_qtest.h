// QtTest's input helpers for programs that run on a QGuiApplication. Every
// program here links the widgets module (through the application library),
// and with it in view the helpers take the application for a QApplication
// (their qApp), a downcast to a type the object does not have. Include this
// before any other QtTest header.
#pragma once

#ifdef QTEST_H
#error "gui_qtest.h must come before any other QtTest header (and its target without a precompiled QtTest)"
#endif

#ifdef QT_WIDGETS_LIB
#undef QT_WIDGETS_LIB
#include <QTest>
#define QT_WIDGETS_LIB
#else
#include <QTest>
#endif
