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

// Text passes through escape_controls before conversion, because XML 1.0 cannot carry most control
// characters.
QString qs(const std::string& text) {
  return QString::fromStdString(escape_controls(text));
}

QString seconds(double value) {
  // Three decimals, for example 1.23456 becomes "1.235".
  return QString::fromStdString(std::format("{:.3f}", value));
}

void write_isolation(QXmlStreamWriter& out, const Graded& g) {
  out.writeStartElement("properties");
  out.writeStartElement("property");
  out.writeAttribute("name", "isolation");
  out.writeAttribute("value", qs(g.isolation));
  out.writeEndElement();
  out.writeEndElement();
}

// A test case per rule, with the file as its class, so that a CI page lists
// each file as a suite of its rules. The run's time and its console go with
// the first rule, whether the program ran to its end.
void write_rule_cases(QXmlStreamWriter& out, const Graded& g) {
  for (std::size_t i = 0; i < g.rules.size(); ++i) {
    const rooms::RuleCheck& check = g.rules[i];
    out.writeStartElement("testcase");
    out.writeAttribute("name", qs(check.name));
    out.writeAttribute("classname", qs(g.file));
    // Only the first rule carries the run's time, so the case times under a file add up to its
    // elapsed once rather than once per rule.
    out.writeAttribute("time", seconds(i == 0 ? g.result.elapsed : 0.0));
    write_isolation(out, g);
    if (check.status == rooms::RuleCheck::Status::failed) {
      out.writeStartElement("failure");
      out.writeAttribute("message", qs(check.message));
      out.writeEndElement();
    } else if (check.status == rooms::RuleCheck::Status::skipped) {
      out.writeStartElement("skipped");
      out.writeAttribute("message", qs(check.message));
      out.writeEndElement();
    }
    // Likewise, the console goes only with the first rule's case.
    if (i == 0) out.writeTextElement("system-out", qs(console_text(g)));
    out.writeEndElement();
  }
}

}  // namespace

std::string junit_xml(const rooms::Room& room, const std::vector<Graded>& graded, bool rules) {
  // Without rules there is one test per file, and a failure is a file that did not pass; skipped
  // stays 0.
  std::size_t tests = graded.size(), skipped = 0;
  std::size_t failures =
      std::ranges::count_if(graded, [](const Graded& g) { return !g.result.passed; });
  if (rules) {
    // With rules, every rule check is a test. For example, two files with three rules each, one
    // failed and one skipped, give tests 6, failures 1, skipped 1.
    tests = failures = 0;
    for (const Graded& g : graded)
      for (const rooms::RuleCheck& check : g.rules) {
        ++tests;
        failures += check.status == rooms::RuleCheck::Status::failed;
        skipped += check.status == rooms::RuleCheck::Status::skipped;
      }
  }
  double total = 0.0;
  // Summed over every program in both modes.
  for (const Graded& g : graded) total += g.result.elapsed;

  QByteArray xml;
  QXmlStreamWriter out(&xml);
  out.setAutoFormatting(true);
  out.writeStartDocument();
  out.writeStartElement("testsuites");
  out.writeAttribute("name", "tessark-judge");
  out.writeAttribute("tests", QString::number(tests));
  out.writeAttribute("failures", QString::number(failures));
  // A stopped or crashed run counts as a failure here, so errors is fixed at 0.
  out.writeAttribute("errors", "0");
  out.writeAttribute("time", seconds(total));

  out.writeStartElement("testsuite");
  out.writeAttribute("name", qs(room.title));
  out.writeAttribute("tests", QString::number(tests));
  out.writeAttribute("failures", QString::number(failures));
  out.writeAttribute("errors", "0");
  out.writeAttribute("skipped", QString::number(skipped));
  out.writeAttribute("time", seconds(total));
  // The local time at which the report is written.
  out.writeAttribute("timestamp", QDateTime::currentDateTime().toString(Qt::ISODate));
  for (const Graded& g : graded) {
    if (rules) {
      write_rule_cases(out, g);
      // In rules mode, the rule cases replace the per-file case.
      continue;
    }
    out.writeStartElement("testcase");
    out.writeAttribute("name", qs(g.file));
    out.writeAttribute("classname", qs(room.title));
    out.writeAttribute("time", seconds(g.result.elapsed));
    write_isolation(out, g);
    // A failed run gets a failure element carrying the failure reason; a passing run gets none.
    if (!g.result.passed) {
      out.writeStartElement("failure");
      out.writeAttribute("message", qs(g.result.failure_reason));
      out.writeEndElement();
    }
    out.writeTextElement("system-out", qs(console_text(g)));
    out.writeEndElement();
  }
  // This closes testsuite and then testsuites, in the reverse of the order they were opened.
  out.writeEndElement();
  out.writeEndElement();
  out.writeEndDocument();
  return xml.toStdString();
}

}  // namespace judge
