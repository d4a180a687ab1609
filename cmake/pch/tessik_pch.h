// The heavy headers most of the tree includes, compiled once per target or
// once per group of programs built alike (tessik_precompile() and
// tessik_share_program_headers() in cmake/Tessik.cmake). Each group is taken
// only when the target itself builds against it: Qt's modules by the
// QT_<MODULE>_LIB definitions their targets carry, OpenCV by its include
// folder being on the target's path, GoogleTest by TESSIK_PCH_GTEST, which the
// test helpers set. A file still includes what it uses: the Windows build, and
// any build with -DTESSIK_PCH=OFF, compiles every file without this header.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

#if __has_include(<opencv2/core.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#ifdef QT_CORE_LIB
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtCore/qmetatype.h>
#endif
#ifdef QT_GUI_LIB
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#endif
#ifdef QT_QML_LIB
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/qqml.h>
#endif
#ifdef QT_QUICK_LIB
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#endif
#ifdef QT_TESTLIB_LIB
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#endif

#ifdef TESSIK_PCH_GTEST
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#endif
