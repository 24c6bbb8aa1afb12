// What the judge hands a teacher: folders graded in order, the JUnit and CSV
// reports read back by parsers, and what a terminal shows.

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "judge_test_support.h"
// clang-format on

#include <QFile>
#include <QXmlStreamReader>
#include <format>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace judge_test;

namespace {

// RFC 4180: fields split at commas, quoted fields may hold commas, doubled
// quotes and line breaks; records end with CRLF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Rows start as one row with one empty field, so the first character always has a field to land
  // in; empty text yields a single row holding one empty field.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    if (quoted) {
      // Inside quotes a doubled quote stands for one literal quote, and i skips its second half;
      // at the last character a quote cannot be doubled and closes the field instead.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        // A lone quote ends quoting, but the field stays open: anything up to the next comma is
        // still appended to it.
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      // A quote opens quoting wherever it appears in a field, not only at its start.
      quoted = true;
    } else if (c == ',') {
      // Each comma outside quotes begins a new empty field in the current row, so "a,,b" gives
      // three fields with an empty middle one.
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Only CRLF ends a record; a lone CR or LF outside quotes stays in the field. A new row is
      // begun only if text follows, so "a\r\nb\r\n" gives two rows, not three.
      ++i;
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      field += c;
    }
  }
  return rows;
}

struct TestCase {
  std::string name, failure, system_out;
  bool failed = false;
};

struct Junit {
  std::map<std::string, std::string> suite;  // the testsuite's attributes
  std::vector<TestCase> cases;
  std::string parse_error;
};

// Streams the file once, gathering the suite's attributes and one TestCase per testcase element;
// failure and system-out elements are attached to the most recently read testcase.
Junit parse_junit(const std::string& path) {
  Junit j;
  QFile file(QString::fromStdString(path));
  // Gives an empty suite and no cases, so callers must check parse_error before reading either.
  if (!file.open(QIODevice::ReadOnly)) return {.parse_error = "cannot open"};
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    // False at end elements and at the end of the document; the loop goes on until atEnd.
    if (!xml.readNextStartElement()) continue;
    const QString name = xml.name().toString();
    if (name == "testsuite") {
      // With several testsuite elements, a later one's attributes overwrite an earlier one's of
      // the same name.
      for (const auto& a : xml.attributes())
        j.suite[a.name().toString().toStdString()] = a.value().toString().toStdString();
    } else if (name == "testcase") {
      j.cases.push_back({.name = xml.attributes().value("name").toString().toStdString()});
    } else if (name == "failure") {
      j.cases.back().failed = true;
      j.cases.back().failure = xml.attributes().value("message").toString().toStdString();
    } else if (name == "system-out") {
      // Reads the text through the closing tag, with XML entities such as &lt; already decoded.
      j.cases.back().system_out = xml.readElementText().toStdString();
    }
  }
  // Cases read before an error are kept; the error text is recorded beside them.
  if (xml.hasError()) j.parse_error = xml.errorString().toStdString();
  return j;
}

}  // namespace

TEST_F(Judge, AFolderGradesEveryProgramUnderItInSortedOrder) {
  file("class/bob.py", kOverrideFix);
  file("class/alice.py", "print('SHUT')\n");
  file("class/late/carol.py", kOverrideFix);
  file("class/late-dave.py", kOverrideFix);
  file("class/notes.txt", "not a program\n");
  const std::string single = file("single.py", kOverrideFix);
  const std::string folder = (dir_ / "class").string();
  Outcome o = run("--room 1 --json " + quoted(single) + " " + quoted(folder));
  EXPECT_EQ(o.status, 1);
  std::vector<std::string> files;
  for (const json& r : lines(o.out)) files.push_back(r["file"]);
  // "late/carol.py" before "late-dave.py" shows the order goes by path component: plain byte order
  // would put '-' (0x2D) ahead of '/' (0x2F).
  EXPECT_EQ(files, (std::vector<std::string>{single, folder + "/alice.py", folder + "/bob.py",
                                             folder + "/late/carol.py", folder + "/late-dave.py"}));
}

TEST_F(Judge, JunitReportReadsBackWithOneCasePerFile) {
  const std::string pass = file("pass.py", kOverrideFix);
  // Its output holds <, & and quotes, which the report must escape for the XML to parse back to
  // the same text.
  const std::string fail = file("fail.py", "print('<SHUT> & \"barred\"')\n");
  const std::string noisy = file("noisy.py", "print('\\x1b[31mred\\rover\\x00')\n");
  const std::string report = (dir_ / "report.xml").string();
  Outcome o = run("--room 1 --junit " + quoted(report) + " " + quoted(pass) + " " + quoted(fail) +
                  " " + quoted(noisy));
  EXPECT_EQ(o.status, 1);
  const Junit j = parse_junit(report);
  ASSERT_EQ(j.parse_error, "");
  EXPECT_EQ(j.suite.at("name"), "THE OVERRIDE");
  EXPECT_EQ(j.suite.at("tests"), "3");
  EXPECT_EQ(j.suite.at("failures"), "2");
  ASSERT_EQ(j.cases.size(), 3u);
  EXPECT_EQ(j.cases[0].name, pass);
  EXPECT_FALSE(j.cases[0].failed);
  EXPECT_EQ(j.cases[0].system_out, "OPEN");
  EXPECT_EQ(j.cases[1].name, fail);
  EXPECT_TRUE(j.cases[1].failed);
  EXPECT_EQ(j.cases[1].failure, "must subclass: Door");
  EXPECT_EQ(j.cases[1].system_out, "<SHUT> & \"barred\"");
  // Control characters come back as literal backslash escapes, not raw bytes, which XML 1.0 cannot
  // hold.
  EXPECT_EQ(j.cases[2].system_out, "\\x1b[31mred\\rover\\x00");
}

TEST_F(Judge, CsvReportHasARowPerFile) {
  // The comma in the file name forces that field to be quoted in the CSV.
  const std::string fix = file("fix, final.py", kSpiderFix);
  const std::string short_of_calls = file("calls.py", "print('https://example.com/page-1')\n");
  const std::string endless = file("endless.py", "while True:\n    pass\n");
  const std::string report = (dir_ / "report.csv").string();
  Outcome o = run("--room 5 --timeout 0.5 --csv " + quoted(report) + " " + quoted(fix) + " " +
                  quoted(short_of_calls) + " " + quoted(endless));
  EXPECT_EQ(o.status, 1) << o.err;
  const auto rows = parse_csv(slurp(report));
  ASSERT_EQ(rows.size(), 4u) << slurp(report);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "passed", "reason", "figure", "elapsed",
                                               "peak_mb", "isolation"}));
  for (const auto& row : rows) ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(rows[1][0], fix);
  EXPECT_EQ(rows[1][1], "true");
  EXPECT_EQ(rows[1][2], "");
  // The figure column is peak_mb formatted to one decimal with " MB".
  EXPECT_EQ(rows[1][3], std::format("{:.1f} MB", std::stod(rows[1][5])));
  EXPECT_EQ(rows[2][1], "false");
  EXPECT_EQ(rows[2][2], "must call: fake_fetch, run_engine, start");
  EXPECT_EQ(rows[3][2], "timed out after 0.5 s");
  // An em dash stands in the figure and peak_mb stays empty when the program was stopped.
  EXPECT_EQ(rows[3][3], "— MB") << "no figure for a program the judge had to stop";
  EXPECT_EQ(rows[3][5], "");
  // Elapsed covers at least the 0.5 s the endless loop ran before being stopped.
  EXPECT_GE(std::stod(rows[3][4]), 0.5);
}

TEST_F(Judge, ProgressShowsOnATerminalOnlyAndIsGoneAtTheEnd) {
  const std::string fix = file("fix.py", kOverrideFix);
  const std::string shut = file("shut.py", "print('SHUT')\n");
  Outcome shown = run_on_terminal({"--room", "1", "--json", fix, shut}, STDERR_FILENO);
  EXPECT_EQ(shown.status, 1);
  // Each progress line names the file about to be graded with counts so far: "0/2" while fix.py
  // runs, "1/2 done, 1 passed" once it has passed.
  EXPECT_NE(shown.err.find("0/2 done, 0 passed · " + fix), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("1/2 done, 1 passed · " + shut), std::string::npos) << shown.err;
  // Carriage return then erase-to-end-of-line wipes the last progress line.
  EXPECT_TRUE(shown.err.ends_with("\r\x1b[K")) << "cleared at the end: " << shown.err;
  EXPECT_EQ(lines(shown.out).size(), 2u);

  // Progress appears only when there is more than one file and standard error is a terminal.
  EXPECT_EQ(run_on_terminal({"--room", "1", fix}, STDERR_FILENO).err, "") << "one file";
  EXPECT_EQ(run("--room 1 " + quoted(fix) + " " + quoted(shut)).err, "") << "not a terminal";
}

TEST_F(Judge, ATerminalShowsControlCharactersEscaped) {
  // Written raw, the carriage return and the escape sequence would rewrite
  // the verdict line above as a pass.
  const std::string forger =
      file("forger.py", "print('\\x1b[1A\\r✓ DOOR UNLOCKED\\x1b[K\\u009b2J')\n");
  Outcome terminal = run_on_terminal({"--room", "1", forger}, STDOUT_FILENO);
  std::vector<std::string> shown;
  std::istringstream in(terminal.out);
  for (std::string line; std::getline(in, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), 5u) << terminal.out;
  EXPECT_EQ(shown[0], "✗ must subclass: Door");
  EXPECT_TRUE(shown[1].ends_with("s")) << shown[1];
  // The C1 code point U+009B is shown as \x9b, escaped by code point rather than by its two UTF-8
  // bytes.
  EXPECT_EQ(shown[2], "\\x1b[1A\\r✓ DOOR UNLOCKED\\x1b[K\\x9b2J");
  EXPECT_EQ(shown[4], "0 passed, 1 failed");
  EXPECT_EQ(terminal.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(terminal.out.find('\r'), std::string::npos);

  Outcome piped = run("--room 1 " + quoted(forger));
  EXPECT_NE(piped.out.find("\n\x1b[1A\r✓ DOOR UNLOCKED\x1b[K\u009b2J\n"), std::string::npos)
      << "exactly as written when piped";
}
