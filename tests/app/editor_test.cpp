// The editor a learner expects: indentation keys, Python colours, line
// numbers, run keys, zoom, and the keyboard alone.
#include <KSyntaxHighlighting/Theme>
#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QKeySequence>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "highlighting.h"
#include "test_support.h"

namespace app_test {
namespace {

using namespace app;
namespace ksh = KSyntaxHighlighting;

// Editor states as text: "|" is the cursor, "«" the other end of a selection.
void set_state(CodeEditor* editor, const QString& state) {
  // Each marker's index drops by one when the other marker lies before it, since both are removed.
  // For "if x:«abc|", « is at 5 and | at 9, giving text "if x:abc", anchor 5 and position 8; with
  // no «, the anchor equals the position.
  const qsizetype a = state.indexOf(u'«');
  const qsizetype p = state.indexOf(u'|');
  QString text = state;
  text.remove(u'«').remove(u'|');
  const int position = int(p - (a >= 0 && a < p ? 1 : 0));
  const int anchor = a < 0 ? position : int(a - (p < a ? 1 : 0));
  editor->setPlainText(text);
  QTextCursor cursor(editor->document());
  // The anchor is set first and the position reached with KeepAnchor, so the caret ends at the |
  // mark even in a backwards selection.
  cursor.setPosition(anchor);
  cursor.setPosition(position, QTextCursor::KeepAnchor);
  editor->setTextCursor(cursor);
}

// The marker at the later index is inserted first so the earlier index still holds. With anchor 5
// and position 8 in "if x:abc", | goes in at 8, then « at 5, giving "if x:«abc|" back.
QString state_of(const CodeEditor* editor) {
  QString text = editor->program_text();
  const QTextCursor cursor = editor->textCursor();
  const int anchor = cursor.anchor(), position = cursor.position();
  if (anchor == position) return text.insert(position, u'|');
  if (anchor > position) return text.insert(anchor, u'«').insert(position, u'|');
  return text.insert(position, u'|').insert(anchor, u'«');
}

// WCAG relative luminance: each sRGB channel is linearised, then weighted, so white gives 1 and
// black 0.
double luminance(const QColor& color) {
  const auto channel = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
         0.0722 * channel(color.blueF());
}

// WCAG contrast ratio, 1 for equal colours up to 21 for black on white; the brighter luminance is
// always the numerator, so argument order does not matter.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour the highlighter gave the first character of `word` in the editor.
QString color_at(CodeEditor* editor, const QString& word) {
  // Only the first occurrence of word is looked at; the highlighter's ranges start relative to
  // their block, hence the offset.
  const int at = int(editor->program_text().indexOf(word));
  const QTextBlock block = editor->document()->findBlock(at);
  const int offset = at - block.position();
  for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
    if (offset >= range.start && offset < range.start + range.length) {
      return name_of(range.format.foreground().color());
    }
  }
  // No range covers the character, so the highlighter left it unformatted.
  return QStringLiteral("plain");
}

// The colour the game's theme gives a text style, through the colours module.
QString theme_color(ksh::Theme::TextStyle style) {
  // "none" keeps a style with no theme colour from matching any real colour name.
  const QColor color = highlighting::theme_color(style);
  return color.isValid() ? name_of(color) : QStringLiteral("none");
}

// The brightest grey level in a band of rows of an image.
int brightest(const QImage& image, int top, int bottom) {
  int level = 0;
  // Rows are clamped to the image; a band wholly outside it gives 0.
  for (int y = std::max(0, top); y <= std::min(bottom, image.height() - 1); ++y) {
    for (int x = 0; x < image.width(); ++x) level = std::max(level, qGray(image.pixel(x, y)));
  }
  return level;
}

bool has_red(const QImage& image, int top, int bottom) {
  for (int y = std::max(0, top); y <= std::min(bottom, image.height() - 1); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Red above 200 with green and blue under 90, which no grey pixel can reach.
      if (c.red() > 200 && c.green() < 90 && c.blue() < 90) return true;
    }
  }
  return false;
}

QRect line_rows(CodeEditor* editor, int line) {
  // line counts from 1. cursorRect is in viewport coordinates while the gutter's image is in its
  // own, so the rectangle is shifted by the vertical distance between the two widgets.
  QTextCursor at(editor->document()->findBlockByNumber(line - 1));
  const QRect rect = editor->cursorRect(at);
  auto* gutter = editor->findChild<QWidget*>(QStringLiteral("line_gutter"));
  const int offset = editor->viewport()->y() - gutter->y();
  return rect.translated(0, offset);
}

}  // namespace

class EditorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Indentation is four spaces. Return keeps the indent and adds a step after a colon; Backspace
  // in leading spaces goes back to the previous multiple of four (6 to 4, 8 to 4, 2 to 0);
  // Shift+Tab removes up to four leading spaces, never a tab, from each selected line except one
  // the selection reaches only at its start.
  void indentation_keys_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("after");
    const QKeySequence enter(Qt::Key_Return), backspace(Qt::Key_Backspace);
    const QKeySequence shift_tab(Qt::SHIFT | Qt::Key_Tab);
    QTest::newRow("Return keeps the indentation") << "    x = 1|" << enter << "    x = 1\n    |";
    QTest::newRow("Return after a colon indents") << "def f():|" << enter << "def f():\n    |";
    QTest::newRow("colon, indentation and blanks after it")
        << "    if x:  |" << enter << "    if x:  \n        |";
    QTest::newRow("Return splits a line") << "    ab|cd" << enter << "    ab\n    |cd";
    QTest::newRow("Return inside the indentation") << "  |  x" << enter << "  \n  |  x";
    QTest::newRow("Return replaces the selection") << "if x:«abc|" << enter << "if x:\n    |";
    QTest::newRow("keypad Enter") << "    x|" << QKeySequence(Qt::KeypadModifier | Qt::Key_Enter)
                                  << "    x\n    |";
    QTest::newRow("Shift+Return") << "    x|" << QKeySequence(Qt::SHIFT | Qt::Key_Return)
                                  << "    x\n    |";
    QTest::newRow("Backspace to the indent stop") << "      |x" << backspace << "    |x";
    QTest::newRow("Backspace a whole step") << "        |x" << backspace << "    |x";
    QTest::newRow("Backspace the last step") << "  |" << backspace << "|";
    QTest::newRow("Backspace twice")
        << "        |" << QKeySequence(Qt::Key_Backspace, Qt::Key_Backspace) << "|";
    QTest::newRow("Backspace after text is one character") << "  a  |" << backspace << "  a |";
    QTest::newRow("Backspace with a selection") << "«    |x" << backspace << "|x";
    QTest::newRow("Shift+Tab takes four spaces") << "      x|" << shift_tab << "  x|";
    QTest::newRow("Shift+Tab takes what there is") << "  x|" << shift_tab << "x|";
    QTest::newRow("Shift+Tab without indentation") << "x|" << shift_tab << "x|";
    QTest::newRow("Shift+Tab leaves a tab") << "\tx|" << shift_tab << "\tx|";
    QTest::newRow("Shift+Tab with the cursor in the indentation")
        << "  |    x" << shift_tab << "|  x";
    QTest::newRow("Backtab key") << "    x|" << QKeySequence(Qt::SHIFT | Qt::Key_Backtab) << "x|";
    QTest::newRow("Shift+Tab on every selected line")
        << "«    a\n      b\nc|" << shift_tab << "«a\n  b\nc|";
    QTest::newRow("selection backwards") << "|    a\n    b«" << shift_tab << "|a\nb«";
    QTest::newRow("a line selected up to its start is left")
        << "«    a\n|    b" << shift_tab << "«a\n|    b";
  }
  void indentation_keys() {
    QFETCH(QString, before);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, after);
    auto window = make_window();
    CodeEditor* editor = ui(*window).editor;
    editor->setFocus();
    set_state(editor, before);
    QTest::keySequence(editor, keys);
    QCOMPARE(state_of(editor), after);
    if (keys.count() == 1) {
      // One key, one step of undo.
      editor->undo();
      // The before state without its markers: one undo must bring back the text exactly.
      QCOMPARE(editor->program_text(), QString(before).remove(u'«').remove(u'|'));
    }
  }

  // Rows: a word of the program set below and the theme style its first character must be painted
  // in.
  void python_in_the_themes_colours_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("style");
    QTest::newRow("keyword") << "def " << int(ksh::Theme::Keyword);
    QTest::newRow("control flow") << "return" << int(ksh::Theme::ControlFlow);
    QTest::newRow("string") << "'door'" << int(ksh::Theme::String);
    QTest::newRow("number") << "42" << int(ksh::Theme::DecVal);
    QTest::newRow("comment") << "# note" << int(ksh::Theme::Comment);
    QTest::newRow("decorator") << "@staticmethod" << int(ksh::Theme::Attribute);
    QTest::newRow("built-in") << "len(" << int(ksh::Theme::BuiltIn);
  }
  void python_in_the_themes_colours() {
    QFETCH(QString, word);
    QFETCH(int, style);
    auto window = make_window();
    // Highlighting is attached only after the first paint, so the test waits for it before setting
    // the program.
    QTRY_VERIFY(ui(*window).editor->highlighting());
    set_program(*window, QStringLiteral("class Door:\n    @staticmethod\n    def open():\n"
                                        "        return len('door') + 42  # note\n"));
    QCOMPARE(color_at(ui(*window).editor, word), theme_color(ksh::Theme::TextStyle(style)));
    // The class name gets no format range at all.
    QCOMPARE(color_at(ui(*window).editor, QStringLiteral("Door")), QStringLiteral("plain"));
  }

  // Built directly rather than through make_window: before show() there is no highlighting, and
  // only once the window is exposed is the start program's class keyword coloured.
  void colours_come_after_the_first_paint() {
    TessarkApp window;
    QVERIFY(!ui(window).editor->highlighting());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(ui(window).editor->highlighting());
    QCOMPARE(color_at(ui(window).editor, QStringLiteral("class")),
             theme_color(ksh::Theme::Keyword));
  }

  // 2500 copies of a two-line block plus a last line: the text lands in one insert while colouring
  // runs on, so the last line is still plain right after; colouring gets up to 20 seconds.
  void a_big_paste_lands_at_once_and_is_coloured_in_slices() {
    auto window = make_window();
    CodeEditor* editor = ui(*window).editor;
    QTRY_VERIFY(editor->highlighting());
    // The start program's own colouring must finish first, so the colouring seen afterwards
    // belongs to the paste.
    QTRY_VERIFY(!editor->colouring());
    QTextCursor end(editor->document());
    end.movePosition(QTextCursor::End);
    editor->setTextCursor(end);
    const QString block = QStringLiteral("def f(x):\n    return len(x)  # n\n");
    editor->insertPlainText(block.repeated(2500) + QStringLiteral("last = 'line'\n"));
    QVERIFY(editor->colouring());
    QCOMPARE(color_at(editor, QStringLiteral("'line'")), QStringLiteral("plain"));
    QTRY_VERIFY_WITH_TIMEOUT(!editor->colouring(), 20000);
    QCOMPARE(color_at(editor, QStringLiteral("'line'")), theme_color(ksh::Theme::String));
    // The lines in between are coloured too, the last slice's first among them.
    for (int line : {100, 2000, 4000, 5000}) {
      const QTextBlock b = editor->document()->findBlockByNumber(line);
      // Block numbers count from 0; a block with no format ranges would be a slice left
      // uncoloured.
      QVERIFY2(!b.layout()->formats().isEmpty(), qPrintable(QString::number(line)));
    }
  }

  // Six styles and FG must be seven different colours, and Normal is FG itself; then every style
  // from Normal to Others needs a valid colour with contrast of at least 4.5 to 1 on both BG3 and
  // ERROR_LINE_BG.
  void every_colour_of_the_theme_reads_on_the_editor() {
    const QSet<QString> distinct = {theme_color(ksh::Theme::Keyword),
                                    theme_color(ksh::Theme::String),
                                    theme_color(ksh::Theme::DecVal),
                                    theme_color(ksh::Theme::Comment),
                                    theme_color(ksh::Theme::Attribute),
                                    theme_color(ksh::Theme::BuiltIn),
                                    QString(FG)};
    QCOMPARE(distinct.size(), 7);
    QCOMPARE(theme_color(ksh::Theme::Normal), QString(FG));
    // Every style the syntax engine knows, so that none falls back to a
    // colour of its own.
    for (int style = ksh::Theme::Normal; style <= ksh::Theme::Others; ++style) {
      const QColor color = highlighting::theme_color(style);
      QVERIFY2(color.isValid(), qPrintable(QStringLiteral("style %1 has no colour").arg(style)));
      for (const char* background : {BG3, ERROR_LINE_BG}) {
        const double ratio = contrast(color, QColor(background));
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("style %1 on %2: %3")
                                              .arg(style)
                                              .arg(QLatin1StringView(background))
                                              .arg(ratio)));
      }
    }
  }

  void a_selection_keeps_its_colours() {
    auto window = make_window();
    // The window must be exposed for grab() to return painted pixels.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    CodeEditor* editor = ui(*window).editor;
    QTRY_VERIFY(editor->highlighting());
    set_program(*window, QStringLiteral("def door(): return 'open'  # 42\n"));
    ui(*window).console->setFocus();  // no caret in the picture
    QTextCursor all(editor->document());
    // From the document start to the end of its first block, so the whole one-line program is
    // selected.
    all.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    editor->setTextCursor(all);
    const QImage image = editor->viewport()->grab().toImage();
    const QRect line = editor->cursorRect(QTextCursor(editor->document()));
    // White text on the selection's green, and no syntax colour left.
    for (int y = line.top(); y <= line.bottom(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Any pixel in the line's rows whose green exceeds its red by more than 40 fails; the band
        // must also hold a pixel brighter than grey 200.
        QVERIFY2(c.red() >= c.green() - 40, qPrintable(c.name()));
      }
    }
    QVERIFY(brightest(image, line.top(), line.bottom()) > 200);
  }

  void the_gutter_numbers_lines_and_marks_the_error() {
    auto window = make_window();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    CodeEditor* editor = ui(*window).editor;
    auto* gutter = editor->findChild<QWidget*>(QStringLiteral("line_gutter"));
    QVERIFY(gutter);

    // It grows with the number of digits, and the text stays clear of it.
    QList<int> widths;
    // The test expects 9 and 99 lines to give the same width, 100 and 1000 each a wider one, and
    // the viewport at least 12 pixels right of the gutter every time.
    for (int lines : {9, 99, 100, 1000}) {
      // lines - 1 lines ending in a newline and a last one without, so the document has exactly
      // lines blocks.
      set_program(*window, QStringLiteral("pass\n").repeated(lines - 1) + QStringLiteral("pass"));
      QVERIFY(editor->viewport()->x() >= gutter->geometry().right() + 12);
      widths << gutter->width();
    }
    const int two = widths[0], still_two = widths[1], three = widths[2], four = widths[3];
    QCOMPARE(still_two, two);
    QVERIFY(three > two);
    QVERIFY(four > three);

    // The current line's number is brighter than the others; an error's
    // line has a red marker.
    show_run(*window, QStringLiteral("x = 1\nprint(undefined_name)\ny = 2\nz = 3"));
    QTextCursor third(editor->document()->findBlockByNumber(2));
    editor->setTextCursor(third);
    const QImage image = gutter->grab().toImage();
    const QRect current = line_rows(editor, 3), marked = line_rows(editor, 2),
                plain = line_rows(editor, 4);
    QCOMPARE(brightest(image, current.top(), current.bottom()), qGray(QColor(FG2).rgb()));
    QCOMPARE(brightest(image, plain.top(), plain.bottom()), qGray(QColor(DIM).rgb()));
    QVERIFY(has_red(image, marked.top(), marked.bottom()));
    QVERIFY(!has_red(image, plain.top(), plain.bottom()));
    QCOMPARE(name_of(image.pixelColor(1, 1)), QString(BG3));
  }

  // The program sleeps 0.3 seconds so the second press of each key lands while the first run still
  // goes; the console must then hold "slept" exactly and the program stay untouched.
  void run_keys_and_zoom() {
    auto window = make_window();
    activate(*window);
    ui(*window).editor->setFocus();
    QVERIFY(ui(*window).btn_run->toolTip().contains(QStringLiteral("F5")));
    QVERIFY(ui(*window).btn_run->toolTip().contains(QStringLiteral("Ctrl+Return")));

    // F5 and Ctrl+Return run, as RUN does; neither runs twice at once.
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_F5), QKeyCombination(Qt::ControlModifier, Qt::Key_Return)}) {
      set_program(*window, QStringLiteral("import time\ntime.sleep(0.3)\nprint('slept')"));
      QTest::keyClick(ui(*window).editor, key.key(), key.keyboardModifiers());
      QVERIFY(window->running());
      QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("RUNNING..."));
      QTest::keyClick(ui(*window).editor, key.key(), key.keyboardModifiers());
      QVERIFY(QTest::qWaitFor([&] { return !window->running(); }, 10000));
      QCOMPARE(ui(*window).console->toPlainText(), QStringLiteral("slept"));
      // The program in the editor is as it was: the keys typed nothing.
      QCOMPARE(ui(*window).editor->program_text(),
               QStringLiteral("import time\ntime.sleep(0.3)\nprint('slept')"));
    }

    // Zoom moves the editor and the console together, within 8 to 32 points.
    const auto sizes = [&] {
      return std::pair(ui(*window).editor->font().pointSize(),
                       ui(*window).console->font().pointSize());
    };
    // Sizes are (editor, console) in points, each step moving both by one. From 15, forty Ctrl+=
    // stop at 32/31 and forty Ctrl+- at 9/8, keeping the one-point gap; Ctrl+0 returns to 12/11.
    QCOMPARE(sizes(), std::pair(12, 11));
    // Lines the console shows at the start must be the same at 32/31.
    const int console_lines =
        ui(*window).console->height() / QFontMetrics(ui(*window).console->font()).lineSpacing();
    QTest::keyClick(ui(*window).editor, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(sizes(), std::pair(13, 12));
    QTest::keyClick(ui(*window).editor, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(sizes(), std::pair(14, 13));
    // Plus as a keyboard with it on a shifted key reports it.
    QTest::keyClick(ui(*window).editor, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(sizes(), std::pair(15, 14));
    for (int i = 0; i < 40; ++i)
      QTest::keyClick(ui(*window).editor, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(sizes(), std::pair(32, 31));
    QCOMPARE(
        ui(*window).console->height() / QFontMetrics(ui(*window).console->font()).lineSpacing(),
        console_lines);
    for (int i = 0; i < 40; ++i)
      QTest::keyClick(ui(*window).editor, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(sizes(), std::pair(9, 8));
    QTest::keyClick(ui(*window).editor, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(sizes(), std::pair(12, 11));
    // The base mono font stays at 12 points through all the zooming.
    QCOMPARE(window->font_mono.pointSize(), 12);

    // Ctrl and the wheel zoom both, over either; the wheel alone does not.
    const auto wheel = [](QAbstractScrollArea* area, int delta, Qt::KeyboardModifiers keys) {
      const QPointF at = area->viewport()->rect().center();
      QWheelEvent event(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                        Qt::NoButton, keys, Qt::NoScrollPhase, false);
      QApplication::sendEvent(area->viewport(), &event);
    };
    wheel(ui(*window).console, 120, Qt::ControlModifier);
    QCOMPARE(sizes(), std::pair(13, 12));
    wheel(ui(*window).editor, -240, Qt::ControlModifier);
    QCOMPARE(sizes(), std::pair(11, 10));
    wheel(ui(*window).editor, 120, Qt::NoModifier);
    wheel(ui(*window).console, 120, Qt::NoModifier);
    QCOMPARE(sizes(), std::pair(11, 10));
    QTest::keyClick(ui(*window).editor, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(sizes(), std::pair(12, 11));
    QCOMPARE(ui(*window).editor->program_text(),
             QStringLiteral("import time\ntime.sleep(0.3)\nprint('slept')"));
  }

  // Ctrl+M makes Tab move the focus and changes the description; Tab then walks console, RUN,
  // reset, hint and back to the editor without typing, and Shift+Tab from the editor returns to
  // hint.
  void keyboard_alone_in_the_screens_order() {
    auto window = make_window();
    activate(*window);
    CodeEditor* editor = ui(*window).editor;
    editor->setFocus();
    QVERIFY(editor->accessibleDescription().contains(QStringLiteral("Ctrl+M")));
    const QString indenting = editor->accessibleDescription();

    // Ctrl+M: Tab moves the focus instead of indenting.
    QTest::keyClick(editor, Qt::Key_M, Qt::ControlModifier);
    QVERIFY(editor->tab_moves_focus());
    QVERIFY(editor->accessibleDescription() != indenting);
    const QString text = editor->program_text();
    auto* btn_reset = window->findChild<QWidget*>(QStringLiteral("btn_reset"));
    const QList<QWidget*> order = {ui(*window).console, ui(*window).btn_run, btn_reset,
                                   ui(*window).btn_hint, editor};
    for (QWidget* next : order) {
      QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
      QCOMPARE(window->focusWidget(), next);
    }
    QCOMPARE(editor->program_text(), text);
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(window->focusWidget(), ui(*window).btn_hint);

    // After a pass NEXT is the last stop.
    rooms::RunResult passed;
    // After a pass in room 0, NEXT comes right after the hint button.
    passed.passed = true;
    window->_on_done(rooms::ROOMS[0], passed);
    QTest::keyClick(ui(*window).btn_hint, Qt::Key_Tab);
    QCOMPARE(window->focusWidget(), ui(*window).btn_next);

    // A focused button is pressed with Return or Space.
    ui(*window).btn_hint->setFocus();
    QTest::keyClick(ui(*window).btn_hint, Qt::Key_Return);
    // QTRY polls until the level reaches 1 after Return, then 2 after Space.
    QTRY_COMPARE(window->hint_level(), 1);
    QTest::keyClick(ui(*window).btn_hint, Qt::Key_Space);
    QTRY_COMPARE(window->hint_level(), 2);

    // Ctrl+M again: Tab indents.
    editor->setFocus();
    // With Tab indenting again, one Tab keeps the focus and adds four characters.
    QTest::keyClick(editor, Qt::Key_M, Qt::ControlModifier);
    QVERIFY(!editor->tab_moves_focus());
    QCOMPARE(editor->accessibleDescription(), indenting);
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(window->focusWidget(), editor);
    QCOMPARE(editor->program_text().size(), text.size() + 4);
  }
};

int run_editor_tests(int argc, char** argv) {
  // Returns what qExec returns, zero when every test passed.
  EditorTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace app_test

#include "editor_test.moc"
