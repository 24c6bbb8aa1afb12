// The module python3.14 loads for a Tessark program: run(arguments) calls
// the program's main with them and ends the process with its status.

#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The program's own main, linked into this module; the name is taken at the
// symbol level because C++ code may not call main. The module is linked with
// -Bsymbolic, so this is never the executable's main.
extern "C" int program_main(int argc, char** argv) __asm__("main");

namespace {

PyObject* run(PyObject*, PyObject* arguments) {
  std::vector<std::string> texts;
  PyObject* list = PySequence_Fast(arguments, "run() takes the program's arguments");
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(list); ++i) {
    const char* text = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(list, i));
    if (!text) {
      Py_DECREF(list);
      return nullptr;
    }
    texts.emplace_back(text);
  }
  Py_DECREF(list);
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // The program takes the interpreter lock on whichever thread needs it;
  // this thread gives it up for good, as an embedding program's would.
  PyEval_SaveThread();
  const int status = program_main(static_cast<int>(texts.size()), argv.data());
  // No interpreter finalisation and no static destructors: a run or a
  // background import may still hold the interpreter.
  std::fflush(nullptr);
  std::_Exit(status);
}

PyMethodDef methods[] = {
    {"run", run, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_tessark_program", nullptr, -1, methods,
};

}  // namespace

PyMODINIT_FUNC PyInit__tessark_program() {
  return PyModule_Create(&definition);
}
