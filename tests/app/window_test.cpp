// The window as built: its first look, its rows when resized, the console's
// writing, and the editor's Tab and undo.
#include <QFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "test_support.h"

namespace app_test {
namespace {

using namespace app;

// The rows from top to bottom; the editor's frame is the one that stretches.
const char* const kRows[] = {"top",           "flavor_outer", "metric_row", "editor_outer",
                             "console_outer", "btn_row",      "hint_frame"};

// findChild looks the row up by object name and returns null if none matches; the tests use the
// result without checking, so every name in kRows must be an object name in the window.
QWidget* row(TessarkApp& window, const char* name) {
  return window.findChild<QWidget*>(QLatin1StringView(name));
}

// (text, colour) of each run of equal colour in the console.
QList<std::pair<QString, QString>> console_runs(QPlainTextEdit* console) {
  // Walks the console's blocks fragment by fragment and merges neighbouring fragments whose colour
  // names match. A newline joins each later block onto the last run, so a run can span lines while
  // the colour holds. For example, green blocks "first", "" and "  inner" give the single run
  // "first\n\n  inner".
  QList<std::pair<QString, QString>> runs;
  for (QTextBlock block = console->document()->begin(); block.isValid(); block = block.next()) {
    if (block != console->document()->begin()) runs.back().first += u'\n';
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      // Colours are compared by the name that name_of gives, so they can be matched against the
      // colour constants the tests write.
      const QString color = name_of(fragment.charFormat().foreground().color());
      if (!runs.isEmpty() && runs.back().second == color) {
        runs.back().first += fragment.text();
      } else {
        runs.append({fragment.text(), color});
      }
    }
  }
  return runs;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Checks what a newly built window shows for the first room before any input.
  void start_state() {
    auto window = make_window();
    const rooms::Room& first = rooms::ROOMS[0];
    QCOMPARE(window->windowTitle(), QStringLiteral("Tessark"));
    QCOMPARE(window->size(), QSize(900, 740));
    QCOMPARE(window->minimumSize(), QSize(700, 600));

    QCOMPARE(ui(*window).lbl_title->text(), qs(first.title));
    QCOMPARE(fg(ui(*window).lbl_title), QString(WHITE));
    QCOMPARE(ui(*window).lbl_flavor->source_text(), qs(first.flavor));
    QCOMPARE(ui(*window).lbl_threshold->text(),
             QStringLiteral("baseline: ") + qs(first.broken_label) + QStringLiteral("   goal: ") +
                 qs(first.fixed_label));
    // The current room is "▶" and each other room adds " □". With three rooms, for example, the
    // label reads "▶ □ □".
    QString marks = QStringLiteral("▶");
    for (std::size_t i = 1; i < rooms::ROOMS.size(); ++i) marks += QStringLiteral(" □");
    QCOMPARE(ui(*window).lbl_rooms->text(), marks);
    QCOMPARE(ui(*window).lbl_metric->text(), QStringLiteral("--"));
    QCOMPARE(fg(ui(*window).lbl_metric), QString(DIM));
    QVERIFY(ui(*window).lbl_status->text().isEmpty());
    QVERIFY(ui(*window).lbl_hint->source_text().isEmpty());
    QCOMPARE(fg(ui(*window).lbl_hint), QString(YELLOW));
    QVERIFY(ui(*window).console->toPlainText().isEmpty());
    QCOMPARE(ui(*window).editor->program_text(), qs(first.code));

    QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("▶  RUN"));
    QVERIFY(ui(*window).btn_run->isEnabled());
    QCOMPARE(name_of(ui(*window).btn_run->background()), QString(WHITE));
    QCOMPARE(name_of(ui(*window).btn_run->foreground()), QString(BG));
    QCOMPARE(ui(*window).btn_hint->text(), QStringLiteral("HINT"));
    QCOMPARE(name_of(ui(*window).btn_hint->foreground()), QString(FG2));
    QVERIFY(ui(*window).btn_hint->isEnabled());
    QVERIFY(ui(*window).btn_next->isHidden());
    QCOMPARE(ui(*window).btn_next->text(), QStringLiteral("NEXT ROOM →"));

    QCOMPARE(ui(*window).editor->accessibleName(), QStringLiteral("Code editor"));
    QCOMPARE(ui(*window).console->accessibleName(), QStringLiteral("Output"));
    QVERIFY(ui(*window).console->isReadOnly());
    QVERIFY(!ui(*window).editor->isReadOnly());
    QCOMPARE(ui(*window).editor->lineWrapMode(), QPlainTextEdit::NoWrap);
  }

  void resizing_gives_height_to_the_editor_only() {
    auto window = make_window();
    // The window has to be exposed first so that the layout has given the rows real heights before
    // they are measured.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto heights = [&] {
      QMap<QString, int> h;
      for (const char* name : kRows) h[QLatin1StringView(name)] = row(*window, name)->height();
      return h;
    };
    // The first measurement is taken at the start size of 900 by 740.
    const auto before = heights();
    window->resize(900, 1000);
    QTRY_COMPARE(window->height(), 1000);
    const auto taller = heights();
    for (const char* name : kRows) {
      const QString key = QLatin1StringView(name);
      const int grown = taller[key] - before[key];
      // Going from 740 to 1000 pixels high adds 260 pixels, and all of them must go to the
      // editor's frame. Every other row keeps its height.
      QCOMPARE_EQ(grown, key == u"editor_outer" ? 260 : 0);
    }
    QCOMPARE(taller[QStringLiteral("hint_frame")], 48);

    // At the smallest size every row is still there, in order, none squeezed
    // out or overlapping, and the hint line is still at the bottom edge.
    window->resize(700, 600);
    // The resize may take effect only later through the window system, so QTRY_COMPARE waits for
    // it.
    QTRY_COMPARE(window->height(), 600);
    int bottom = 0;
    for (const char* name : kRows) {
      QWidget* widget = row(*window, name);
      // The row's rectangle in the window's own coordinates.
      const QRect place(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
      QVERIFY2(widget->height() > 0, name);
      QVERIFY2(place.top() >= bottom, name);
      // QRect::bottom() is inclusive, so adding 1 gives the first free pixel. The next row must
      // start at or below it, which rules out overlap and out-of-order rows.
      bottom = place.bottom() + 1;
    }
    // A last row that reaches pixel 599 leaves bottom at 600, exactly the window's height.
    QCOMPARE(bottom, 600);
    QVERIFY(row(*window, "editor_outer")->height() > 50);
  }

  void write_console_trims_and_joins() {
    auto window = make_window();
    // Each write is trimmed of leading and trailing whitespace, blank lines included, but inner
    // blank lines and indentation are kept. This first write is reduced to "first\n\n  inner".
    window->_write_console(QStringLiteral("  \n\nfirst\n\n  inner\n \t\n"));
    window->_write_console(QStringLiteral("\n second "), RED);
    window->_write_console(QStringLiteral("third"));
    // A write that is only whitespace adds nothing, so no red run appears for it.
    window->_write_console(QStringLiteral(" \n\t "), RED);
    // Writes are joined with no separator: "inner", then "second", then "third".
    QCOMPARE(ui(*window).console->toPlainText(), QStringLiteral("first\n\n  innersecondthird"));
    // Text written without a colour comes out GREEN.
    const QList<std::pair<QString, QString>> expected = {
        {QStringLiteral("first\n\n  inner"), QString(GREEN)},
        {QStringLiteral("second"), QString(RED)},
        {QStringLiteral("third"), QString(GREEN)}};
    QCOMPARE(console_runs(ui(*window).console), expected);
    QVERIFY(ui(*window).console->isReadOnly());

    window->_clear_console();
    QVERIFY(ui(*window).console->toPlainText().isEmpty());
    // Neither writing nor clearing leaves the console editable.
    QVERIFY(ui(*window).console->isReadOnly());
  }

  void tab_inserts_four_spaces_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("cursor");
    // In each row, anchor and position set the selection, and the other columns are the expected
    // text, selected text and cursor position after Tab. With no selection at 2, the spaces go in
    // at 2 and the cursor moves to 2 + 4 = 6.
    QTest::newRow("no selection") << 2 << 2 << "ab    cdef"
                                  << "" << 6;
    // With the cursor at the end of "bc" (positions 1 to 3), the spaces go in after the selection.
    // The selection stays "bc" and the cursor stays at 3.
    QTest::newRow("cursor at the selection's end") << 1 << 3 << "abc    def"
                                                   << "bc" << 3;
    // With the cursor at the start (anchor 3, position 1), the spaces go in at 1 and shift "bc" to
    // positions 5 to 7. The cursor keeps to the selection's start, now 5.
    QTest::newRow("cursor at the selection's start") << 3 << 1 << "a    bcdef"
                                                     << "bc" << 5;
  }
  void tab_inserts_four_spaces() {
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, cursor);
    auto window = make_window();
    set_program(*window, QStringLiteral("abcdef"));
    QTextCursor select(ui(*window).editor->document());
    select.setPosition(anchor);
    select.setPosition(position, QTextCursor::KeepAnchor);
    ui(*window).editor->setTextCursor(select);
    ui(*window).editor->setFocus();

    QTest::keyClick(ui(*window).editor, Qt::Key_Tab);
    QCOMPARE(ui(*window).editor->program_text(), text);
    QCOMPARE(ui(*window).editor->textCursor().selectedText(), selected);
    QCOMPARE(ui(*window).editor->textCursor().position(), cursor);
    // Tab is consumed by the editor rather than moving focus to the next widget.
    QCOMPARE(window->focusWidget(), ui(*window).editor);

    // Shift-Tab takes back leading spaces only, and this line has none.
    QTest::keyClick(ui(*window).editor, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(ui(*window).editor->program_text(), text);
  }

  void room_text_loads_as_an_undoable_edit() {
    auto window = make_window();
    const QString starter = qs(rooms::ROOMS[0].code);
    ui(*window).editor->setFocus();
    QTest::keyClicks(ui(*window).editor, QStringLiteral("# mine"));
    QTest::keyClick(ui(*window).editor, Qt::Key_Return);
    const QString typed = ui(*window).editor->program_text();
    QVERIFY(typed != starter);

    // Loading the starter code replaces the typed text in one step that a single undo reverses.
    window->reset_code();
    QCOMPARE(ui(*window).editor->program_text(), starter);
    ui(*window).editor->undo();
    QCOMPARE(ui(*window).editor->program_text(), typed);

    // Moving to the next room loads its code the same way: one undo brings back the text the
    // player had typed.
    window->next_room();
    QCOMPARE(ui(*window).editor->program_text(), qs(rooms::ROOMS[1].code));
    ui(*window).editor->undo();
    QCOMPARE(ui(*window).editor->program_text(), typed);
  }
};

// Runs every slot of WindowTest with the given arguments and returns QTest's result, which is
// nonzero if any test failed.
int run_window_tests(int argc, char** argv) {
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace app_test

#include "window_test.moc"
