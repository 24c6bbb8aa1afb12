// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "reports.h"
// clang-format on

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QXmlStreamWriter>
#include <algorithm>
#include <format>

namespace judge {
namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(escape_controls(text));
}

QString seconds(double value) {
  return QString::fromStdString(std::format("{:.3f}", value));
}

}  // namespace

std::string junit_xml(const rooms::Room& room, const std::vector<Graded>& graded) {
  const auto failures =
      std::ranges::count_if(graded, [](const Graded& g) { return !g.result.passed; });
  double total = 0.0;
  for (const Graded& g : graded) total += g.result.elapsed;

  QByteArray xml;
  QXmlStreamWriter out(&xml);
  out.setAutoFormatting(true);
  out.writeStartDocument();
  out.writeStartElement("testsuites");
  out.writeAttribute("name", "tessark-judge");
  out.writeAttribute("tests", QString::number(graded.size()));
  out.writeAttribute("failures", QString::number(failures));
  out.writeAttribute("errors", "0");
  out.writeAttribute("time", seconds(total));

  out.writeStartElement("testsuite");
  out.writeAttribute("name", qs(room.title));
  out.writeAttribute("tests", QString::number(graded.size()));
  out.writeAttribute("failures", QString::number(failures));
  out.writeAttribute("errors", "0");
  out.writeAttribute("skipped", "0");
  out.writeAttribute("time", seconds(total));
  out.writeAttribute("timestamp", QDateTime::currentDateTime().toString(Qt::ISODate));
  for (const Graded& g : graded) {
    out.writeStartElement("testcase");
    out.writeAttribute("name", qs(g.file));
    out.writeAttribute("classname", qs(room.title));
    out.writeAttribute("time", seconds(g.result.elapsed));
    out.writeStartElement("properties");
    out.writeStartElement("property");
    out.writeAttribute("name", "isolation");
    out.writeAttribute("value", qs(g.isolation));
    out.writeEndElement();
    out.writeEndElement();
    if (!g.result.passed) {
      out.writeStartElement("failure");
      out.writeAttribute("message", qs(g.result.failure_reason));
      out.writeEndElement();
    }
    out.writeTextElement("system-out", qs(console_text(g)));
    out.writeEndElement();
  }
  out.writeEndElement();
  out.writeEndElement();
  out.writeEndDocument();
  return xml.toStdString();
}

}  // namespace judge
