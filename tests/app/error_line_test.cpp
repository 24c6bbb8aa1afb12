// The line an error names: read from the engine's real error texts, marked in
// the editor until that line changes, and linked from the console.
#include <QTextBlock>

#include "error_location.h"
#include "test_support.h"

namespace app_test {
namespace {

using namespace app;

// The engine's own error text for a program, as a run in the first room gives it.
QString engine_error(const QString& program) {
  // Checks that the line an error names is found in the engine's real error texts by
  // error_location, marked in the editor, and linked from the console. engine_error runs a program
  // in the first room with a newline appended and keeps only the error text. Each test builds a
  // fresh window and runs the program through show_run. The mark is a full-width tint plus, when
  // the column falls inside the line, a second selection at that column. The mark is expected to
  // last until its own line is edited or joined, a new run starts, RESET, or another room.
  const rooms::RunResult result = rooms::run_room(rooms::ROOMS[0], program.toStdString() + '\n');
  // An empty string stands for a run with no error, which the data-driven test rejects as "the
  // program must fail".
  return result.error ? qs(*result.error) : QString();
}

}  // namespace

class ErrorLineTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void error_lines_in_real_errors_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");  // index into the editor's line; -1 for none
    QTest::newRow("traceback") << "x = 1\nprint(undefined_name)" << 2 << -1;
    QTest::newRow("nested traceback")
        << "def outer():\n    inner()\n\ndef inner():\n    return 1 / 0\n\nouter()" << 5 << -1;
    QTest::newRow("raised while handling another")
        << "try:\n    {}['k']\nexcept KeyError:\n    raise ValueError('v')" << 4 << -1;
    // Column 4 is the end of "if x", a four-character line, so the check below expects the tint
    // alone and no character mark.
    QTest::newRow("syntax error with a caret") << "x = 1\nif x\n    pass" << 2 << 4;
    // Four spaces, "return" and a space put the "(" at column 11.
    QTest::newRow("syntax error in an indented line") << "def f():\n    return (1 +" << 2 << 11;
    // The tab counts as one character of the editor's line, so the same "(" sits at 8.
    QTest::newRow("syntax error after a tab") << "def f():\n\treturn (1 +" << 2 << 8;
    // Columns are QString indexes and the emoji takes two UTF-16 units: "s = '" is 0-4, the two
    // CJK characters 5-6, the emoji 7-8, the quote 9, " + " 10-12, so ")" is at 13.
    QTest::newRow("syntax error after wide characters") << "s = '漢字😀' + )" << 1 << 13;
    QTest::newRow("indentation error") << "if True:\nprint(1)" << 2 << 0;
    QTest::newRow("no line of the program")
        << QStringLiteral("x = ") + QString(100'000, u'-') + QStringLiteral("1") << 0 << -1;
  }
  void error_lines_in_real_errors() {
    QFETCH(QString, program);
    QFETCH(int, line);
    QFETCH(int, column);
    const QString error = engine_error(program);
    QVERIFY2(!error.isEmpty(), "the program must fail");
    const auto location = error_location(error);
    // A missing location counts as 0, the editor's own value for no mark.
    QCOMPARE(location ? location->line : 0, line);

    auto window = make_window();
    show_run(*window, program);
    QCOMPARE(ui(*window).editor->error_line(), line);
    QCOMPARE(ui(*window).editor->error_column().value_or(-1), column);
    if (line == 0) {
      QVERIFY(ui(*window).editor->extraSelections().isEmpty());
      return;
    }
    // The line's tint, and the character at the column unless it is past
    // the line's end (then a block is painted there instead).
    const int length =
        int(ui(*window).editor->document()->findBlockByNumber(line - 1).text().size());
    // Two selections when the column lies inside the line, otherwise the tint alone; with "if x",
    // length 4, column 4 gives one.
    QCOMPARE(ui(*window).editor->extraSelections().size(), column >= 0 && column < length ? 2 : 1);
    const QTextEdit::ExtraSelection tint = ui(*window).editor->extraSelections().front();
    QCOMPARE(tint.cursor.blockNumber(), line - 1);
    // FullWidthSelection makes the tint span the editor's whole width, not just the text.
    QVERIFY(tint.format.property(QTextFormat::FullWidthSelection).toBool());
    QCOMPARE(name_of(tint.format.background().color()), QString(ERROR_LINE_BG));
  }

  void the_mark_goes_when_its_line_changes_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("line_after");  // 0: the mark is gone
    QTest::newRow("typing in another line") << 0 << 2;
    QTest::newRow("a new line above") << 1 << 3;
    QTest::newRow("a new line after it") << 2 << 2;
    QTest::newRow("typing in the line") << 3 << 0;
    QTest::newRow("joining it to the line above") << 4 << 0;
    QTest::newRow("the next run, which fails again") << 5 << 2;
    QTest::newRow("RESET") << 6 << 0;
    QTest::newRow("another room") << 7 << 0;
  }
  void the_mark_goes_when_its_line_changes() {
    QFETCH(int, action);
    QFETCH(int, line_after);
    auto window = make_window();
    CodeEditor* editor = ui(*window).editor;
    // Three lines with the error in the middle, so edits can land above, in and below the marked
    // line.
    show_run(*window, QStringLiteral("x = 1\nprint(undefined_name)\ny = 2"));
    QCOMPARE(editor->error_line(), 2);
    editor->setFocus();
    const auto go_to = [&](int line, QTextCursor::MoveOperation where) {
      QTextCursor cursor(editor->document()->findBlockByNumber(line - 1));
      cursor.movePosition(where);
      editor->setTextCursor(cursor);
    };
    switch (action) {
      case 0:
        go_to(3, QTextCursor::EndOfBlock);
        QTest::keyClicks(editor, QStringLiteral(" + 1"));
        break;
      case 1:
        go_to(1, QTextCursor::EndOfBlock);
        QTest::keyClick(editor, Qt::Key_Return);
        break;
      case 2:
        go_to(2, QTextCursor::EndOfBlock);
        QTest::keyClick(editor, Qt::Key_Return);
        break;
      case 3:
        go_to(2, QTextCursor::EndOfBlock);
        QTest::keyClick(editor, Qt::Key_Backspace);
        break;
      case 4:
        go_to(2, QTextCursor::StartOfBlock);
        QTest::keyClick(editor, Qt::Key_Backspace);
        break;
      case 5:
        QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
        QCOMPARE(editor->error_line(), 0);
        QVERIFY(QTest::qWaitFor([&] { return !window->running(); }, 10000));
        break;
      case 6:
        window->reset_code();
        break;
      case 7:
        window->next_room();
        break;
    }
    QCOMPARE(editor->error_line(), line_after);
    QCOMPARE(editor->extraSelections().isEmpty(), line_after == 0);
  }

  void console_links_lead_to_the_line() {
    auto window = make_window();
    activate(*window);
    show_run(
        *window,
        QStringLiteral("def outer():\n    inner()\n\ndef inner():\n    return 1 / 0\n\nouter()"));
    const QString text = ui(*window).console->toPlainText();
    const QString first_link = QStringLiteral("File \"<tessark>\", line 7");
    const int at = int(text.indexOf(first_link));
    QVERIFY(at >= 0);

    // Underlined and in the error's colour: not colour alone.
    QTextCursor inside(ui(*window).console->document());
    inside.setPosition(at + 3);
    QVERIFY(inside.charFormat().isAnchor());
    QVERIFY(inside.charFormat().fontUnderline());
    QCOMPARE(name_of(inside.charFormat().foreground().color()), QString(RED));
    // Two characters past the link's end, the text is plain again.
    inside.setPosition(at + int(first_link.size()) + 2);
    QVERIFY(!inside.charFormat().isAnchor());

    // A click on the link takes the editor to that line.
    ui(*window).console->setFocus();
    inside.setPosition(at + 5);
    const QPoint point = ui(*window).console->cursorRect(inside).center();
    QTest::mouseClick(ui(*window).console->viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(window->focusWidget(), ui(*window).editor);
    QCOMPARE(ui(*window).editor->textCursor().blockNumber(), 6);
    // A click beside it does nothing.
    ui(*window).console->setFocus();
    QTest::mouseClick(ui(*window).console->viewport(), Qt::LeftButton, {},
                      QPoint(ui(*window).console->viewport()->width() - 5, point.y()));
    QCOMPARE(window->focusWidget(), ui(*window).console);

    // From the keyboard: Tab goes from link to link, Enter follows one.
    QTextCursor start(ui(*window).console->document());
    ui(*window).console->setTextCursor(start);
    QTest::keyClick(ui(*window).console, Qt::Key_Tab);
    QCOMPARE(ui(*window).console->textCursor().selectedText(), first_link);
    QTest::keyClick(ui(*window).console, Qt::Key_Tab);
    QCOMPARE(ui(*window).console->textCursor().selectedText(),
             QStringLiteral("File \"<tessark>\", line 2"));
    QTest::keyClick(ui(*window).console, Qt::Key_Return);
    QCOMPARE(window->focusWidget(), ui(*window).editor);
    QCOMPARE(ui(*window).editor->textCursor().blockNumber(), 1);
  }

  void a_syntax_errors_link_leads_to_its_column() {
    auto window = make_window();
    show_run(*window, QStringLiteral("x = 1\nif x\n    pass"));
    const QString text = ui(*window).console->toPlainText();
    QTextCursor link(ui(*window).console->document());
    link.setPosition(int(text.indexOf(QStringLiteral("line 2"))));
    ui(*window).console->setTextCursor(link);
    QTest::keyClick(ui(*window).console, Qt::Key_Return);
    QCOMPARE(ui(*window).editor->textCursor().blockNumber(), 1);
    // The link also carries the column: 4, the end of "if x", as in the data rows.
    QCOMPARE(ui(*window).editor->textCursor().positionInBlock(), 4);
  }
};

int run_error_line_tests(int argc, char** argv) {
  ErrorLineTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace app_test

#include "error_line_test.moc"
