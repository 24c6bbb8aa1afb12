/*
 * Loads the Python colours module on the first call of any of its three functions and forwards
 * each call through the C functions resolved from it. The search tries four directories in turn
 * and keeps the first library that resolves all three names. When no directory yields them, each
 * function gives its empty answer: a null highlighter, false, or an invalid colour.
 */
#include "highlighting.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include "highlighting_module.h"

namespace app::highlighting {

namespace {

struct Module {
  decltype(&tessark_python_highlighter) make = nullptr;
  decltype(&tessark_highlighter_busy) busy = nullptr;
  decltype(&tessark_theme_color) theme_color = nullptr;
};

// The directory of the file that holds this code: the program's own, or,
// when python3.14 runs the program (src/host), its module's.
QString code_dir() {
  Dl_info info{};
  // dladdr on this function's own address names the loaded file that contains it; a failed lookup
  // or a missing file name gives an empty directory.
  if (dladdr(reinterpret_cast<void*>(&code_dir), &info) == 0 || !info.dli_fname) return {};
  return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

// Next to the program in the build, and where the installation puts it.
const Module& module() {
  // A function-local static is initialised once, on first use, so the search and loading happen
  // only on the first call.
  static const Module loaded = [] {
    Module found;
    const QString code = code_dir(), here = QCoreApplication::applicationDirPath();
    const QString relative = QStringLiteral("/" TESSARK_MODULE_DIR);
    // Order: this code's directory, its module subdirectory, the program's directory, then the
    // program's module subdirectory.
    for (const QString& dir : {code, code + relative, here, here + relative}) {
      QLibrary library(dir + QStringLiteral("/tessark_highlighting"));
      if (!library.load()) continue;
      found.make =
          reinterpret_cast<decltype(found.make)>(library.resolve("tessark_python_highlighter"));
      found.busy =
          reinterpret_cast<decltype(found.busy)>(library.resolve("tessark_highlighter_busy"));
      found.theme_color =
          reinterpret_cast<decltype(found.theme_color)>(library.resolve("tessark_theme_color"));
      if (found.make && found.busy && found.theme_color) break;
      // A library that lacks any of the three names is dropped whole, so the Module is never
      // partly filled.
      found = {};
    }
    return found;
  }();
  return loaded;
}

}  // namespace

QSyntaxHighlighter* python(QTextDocument* document) {
  return module().make ? module().make(document) : nullptr;
}

bool busy(const QSyntaxHighlighter* highlighter) {
  return highlighter && module().busy && module().busy(highlighter);
}

QColor theme_color(int text_style) {
  // A zero alpha maps to an invalid colour. That covers the 0 given for a missing module or theme,
  // and also any fully transparent theme colour.
  const QRgb rgb = module().theme_color ? module().theme_color(text_style) : 0;
  return qAlpha(rgb) == 0 ? QColor() : QColor::fromRgba(rgb);
}

}  // namespace app::highlighting
