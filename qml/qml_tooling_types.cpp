// qml_tooling_types: describes the singletons and types the application
// registers at run time to the QML tooling (the controllers and the window
// controller have QML modules of their own), one folder per URI with a qmldir
// and a .qmltypes file, written from the classes' moc data. qmllint reads
// them, so a document that names a member a controller lacks fails the lint.
// The program never reads these files.
//
//   qml_tooling_types <folder>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMetaType>
#include <QSet>
#include <QTextStream>
#include <cstdio>
#include <vector>

#include "app/app.h"
#include "bus/qt/pubsub_service.h"

namespace {

// Turns moc meta-objects into QML type descriptions. main passes each registration to writeModule,
// which makes the URI's folder, lets collect gather the registered class, its bases and the
// QObject classes their properties point to, and writes one component per class found.
// writeComponent and writeMethod list the members, with C++ type names converted by toolingType.
// Modules share no state, so a class reachable from two URIs is described in both. The first
// module that fails ends the run.
struct Registration {
  const char* uri;
  const char* name;
  const QMetaObject* meta;
  bool singleton;
};

// As the application registers them (version 0.1 each).
const Registration kRegistrations[] = {
    {"Tessik", "App", &App::staticMetaObject, true},
    {"Tessik.Pubsub.Service", "Pubsub", &Tessik::Pubsub::Service::staticMetaObject, true},
};

QString quoted(const QByteArray& text) { return QStringLiteral("\"%1\"").arg(QString::fromLatin1(text)); }

// The tooling's spelling of a C++ type: pointers to QObject classes by class
// name, marked as pointers.
struct TypeName {
  QByteArray name;
  bool pointer = false;
};
// The star goes first so that the const prefix is tested on what is left: "const Foo*" becomes
// "const Foo", then "Foo" with pointer set. One level of pointer is removed.
TypeName toolingType(QByteArray type) {
  TypeName t;
  type = type.trimmed();
  if (type.endsWith('*')) {
    t.pointer = true;
    type.chop(1);
    type = type.trimmed();
  }
  if (type.startsWith("const ")) type = type.mid(6);
  if (type == "qreal") type = "double";
  t.name = type;
  return t;
}

// The QObject classes a class's members point to, so that members of members
// are known too.
void collect(const QMetaObject* meta, std::vector<const QMetaObject*>& out, QSet<QByteArray>& seen) {
  // Components list a class's own members and name its superclass as prototype, so the bases below
  // QObject are needed too. Marking a class as seen before following its properties ends the
  // recursion when two classes point to each other; the first visit also takes care of the bases,
  // so a seen class can stop the walk.
  for (; meta && meta != &QObject::staticMetaObject; meta = meta->superClass()) {
    if (seen.contains(meta->className())) return;
    seen.insert(meta->className());
    out.push_back(meta);
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
      const QMetaType type = meta->property(i).metaType();
      if (type.flags() & QMetaType::PointerToQObject) collect(type.metaObject(), out, seen);
    }
  }
}

void writeMethod(QTextStream& out, const QMetaMethod& m, const char* kind) {
  out << "        " << kind << " {\n            name: " << quoted(m.name()) << "\n";
  if (m.methodType() != QMetaMethod::Signal && m.returnType() != QMetaType::Void) {
    const TypeName t = toolingType(m.typeName());
    out << "            type: " << quoted(t.name) << "\n";
    if (t.pointer) out << "            isPointer: true\n";
  }
  const QList<QByteArray> names = m.parameterNames();
  const QList<QByteArray> types = m.parameterTypes();
  for (int p = 0; p < types.size(); ++p) {
    const TypeName t = toolingType(types[p]);
    out << "            Parameter { name: " << quoted(p < names.size() ? names[p] : QByteArray("arg")) << "; type: "
        << quoted(t.name) << (t.pointer ? "; isPointer: true" : "") << " }\n";
  }
  out << "        }\n";
}

// reg is null for classes reached through properties or as bases. They get no exports line, so the
// tooling knows them as types of members but not as names a document can import.
void writeComponent(QTextStream& out, const QMetaObject* meta, const Registration* reg) {
  out << "    Component {\n        name: " << quoted(meta->className()) << "\n";
  out << "        accessSemantics: \"reference\"\n";
  const QMetaObject* super = meta->superClass();
  out << "        prototype: " << quoted(super ? super->className() : "QObject") << "\n";
  if (reg) {
    out << "        exports: [\"" << reg->uri << "/" << reg->name << " 0.1\"]\n";
    // Revisions hold major * 256 + minor, so version 0.1 gives 0 * 256 + 1 = 1. This number must
    // change together with the 0.1 in the exports line.
    out << "        exportMetaObjectRevisions: [1]\n";
    out << "        isCreatable: " << (reg->singleton ? "false" : "true") << "\n";
    if (reg->singleton) out << "        isSingleton: true\n";
  }
  // Starting at the offset leaves out inherited enumerators, which the tooling finds through the
  // prototype; the properties and methods below follow the same rule.
  for (int i = meta->enumeratorOffset(); i < meta->enumeratorCount(); ++i) {
    const QMetaEnum e = meta->enumerator(i);
    out << "        Enum {\n            name: " << quoted(e.name()) << "\n            values: [";
    for (int k = 0; k < e.keyCount(); ++k) out << (k ? ", " : "") << quoted(e.key(k));
    out << "]\n        }\n";
  }
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    const TypeName t = toolingType(p.typeName());
    out << "        Property { name: " << quoted(p.name()) << "; type: " << quoted(t.name);
    if (t.pointer) out << "; isPointer: true";
    if (!p.isWritable()) out << "; isReadonly: true";
    if (p.hasNotifySignal()) out << "; notify: " << quoted(p.notifySignal().name());
    out << " }\n";
  }
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    const QMetaMethod m = meta->method(i);
    // Protected and private slots and invokables are left out, while signals pass whatever their
    // access.
    if (m.access() != QMetaMethod::Public && m.methodType() != QMetaMethod::Signal) continue;
    if (m.methodType() == QMetaMethod::Signal) {
      writeMethod(out, m, "Signal");
    } else if (m.methodType() == QMetaMethod::Slot || m.methodType() == QMetaMethod::Method) {
      writeMethod(out, m, "Method");
    }
  }
  out << "    }\n";
}

// Dots in the URI become folders: Tessik.Pubsub.Service under out goes to
// out/Tessik/Pubsub/Service. Existing files are overwritten, and a failure midway can leave
// types.qmltypes without its qmldir.
bool writeModule(const QString& root, const Registration& reg) {
  const QString folder = root + "/" + QString::fromLatin1(reg.uri).replace('.', '/');
  if (!QDir().mkpath(folder)) return false;
  std::vector<const QMetaObject*> metas;
  QSet<QByteArray> seen;
  collect(reg.meta, metas, seen);

  QFile types(folder + "/types.qmltypes");
  if (!types.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream out(&types);
  out << "import QtQuick.tooling 1.2\n\n// Written by qml_tooling_types for the QML tooling only.\n\nModule {\n";
  for (const QMetaObject* meta : metas) writeComponent(out, meta, meta == reg.meta ? &reg : nullptr);
  out << "}\n";
  // Text waits in the stream's buffer until the flush; without it the error check at the end could
  // miss a failed write.
  out.flush();

  QFile qmldir(folder + "/qmldir");
  if (!qmldir.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream dir(&qmldir);
  dir << "module " << reg.uri << "\ntypeinfo types.qmltypes\n";
  dir.flush();
  return types.error() == QFile::NoError && qmldir.error() == QFile::NoError;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qml_tooling_types <folder>\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (const Registration& reg : kRegistrations) {
    if (!writeModule(root, reg)) {
      std::fprintf(stderr, "qml_tooling_types: cannot write the files of %s under %s\n", reg.uri, argv[1]);
      return 1;
    }
  }
  return 0;
}
