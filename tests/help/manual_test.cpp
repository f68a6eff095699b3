// The manual as a file: its encoding, its links, what it names, and what it must not say.
#include "help_test_support.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

// Each test reads the manual source afresh. SetUp fills the raw bytes, their UTF-8 decoding, a
// validity flag, a QTextDocument parsed from the text, and its visible text.
class ManualTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty file fails here just like an unreadable one, since ReadBytes gives an empty
        // array for both.
        bytes = ReadBytes(ManualSourcePath());
        ASSERT_FALSE(bytes.isEmpty()) << "cannot read " << qPrintable(ManualSourcePath());
        // Stateless decodes the whole array in one call; hasError afterwards reports any invalid
        // sequence anywhere in it.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        html = decoder(bytes);
        utf8Valid = !decoder.hasError();
        // Parsed once here; the anchor test walks its blocks, and every test that reads
        // visibleText relies on it.
        document.setHtml(html);
        // What a reader sees: the text as Qt's rich text shows it, blanks and line breaks as
        // single blanks, so that a phrase broken across source lines is still found whole.
        visibleText = document.toPlainText().simplified();
    }

    QByteArray bytes;
    QString html;
    bool utf8Valid = false;
    QTextDocument document;
    QString visibleText;
};

TEST_F(ManualTest, IsValidUtf8AndSaysSo)
{
    EXPECT_TRUE(utf8Valid);
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << "no byte-order mark before <!DOCTYPE";
    // The value must be double-quoted and come straight after meta and blanks; <META
    // CHARSET="UTF-8"> passes because of the case-insensitive option, while <meta charset=utf-8>
    // does not.
    EXPECT_TRUE(html.contains(QRegularExpression(QStringLiteral(R"re(<meta\s+charset="utf-8")re"),
                                                 QRegularExpression::CaseInsensitiveOption)));
}

TEST_F(ManualTest, BuildPlacesAnUpToDateCopyBesideTheProgram)
{
    // A byte-for-byte comparison; a missing copy reads as an empty array and fails against the
    // non-empty source.
    EXPECT_EQ(ReadBytes(ManualBuildCopyPath()), bytes)
        << qPrintable(ManualBuildCopyPath()) << " differs from " << qPrintable(ManualSourcePath());
}

TEST_F(ManualTest, EveryInternalLinkHasItsAnchor)
{
    // Collects the value of every double-quoted id or name attribute, whatever element carries it;
    // <h2 id="settings"> adds settings.
    static const QRegularExpression anchor(QStringLiteral(R"re(\b(?:id|name)\s*=\s*"([^"]*)")re"));
    QSet<QString> anchors;
    for (auto it = anchor.globalMatch(html); it.hasNext();)
        anchors.insert(it.next().captured(1));

    const QStringList targets = InternalLinkTargets(html);
    // Without links, the loop below would pass without checking anything.
    ASSERT_FALSE(targets.isEmpty());
    for (const QString &target : targets)
        EXPECT_TRUE(anchors.contains(target)) << "no anchor for href=\"#" << qPrintable(target) << '"';
}

TEST_F(ManualTest, EveryInternalLinkLandsInQtRichText)
{
    // The viewer shows the manual with Qt's rich text, which knows only some HTML; an anchor
    // it drops leaves a link that goes nowhere.
    QSet<QString> anchors;
    // Visits every text fragment of every block and gathers the anchor names Qt attached to its
    // character formats; only an anchor that reached some text is counted.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            for (const QString &name : fragment.fragment().charFormat().anchorNames())
                anchors.insert(name);
        }
    }
    for (const QString &target : InternalLinkTargets(html))
        EXPECT_TRUE(anchors.contains(target)) << "Qt rich text has no anchor \"" << qPrintable(target) << '"';
}

TEST_F(ManualTest, HasATableOfContentsThatLinksEveryChapter)
{
    // Counts an h2 only when id is its first attribute and is double-quoted: <h2 id="alarms">
    // counts, <h2 class="x" id="alarms"> does not.
    static const QRegularExpression chapter(QStringLiteral(R"re(<h2\s+id="([^"]*)")re"));
    const QStringList targets = InternalLinkTargets(html);
    int chapters = 0;
    for (auto it = chapter.globalMatch(html); it.hasNext();) {
        const QString id = it.next().captured(1);
        // The table of contents is itself an h2 and is not required to link to itself.
        if (id == QLatin1String("contents"))
            continue;
        ++chapters;
        // A link anywhere in the manual satisfies this, not only one inside the table.
        EXPECT_TRUE(targets.contains(id)) << "chapter \"" << qPrintable(id) << "\" is not in the contents";
    }
    // Fails if the pattern found no chapter at all, which would make the loop prove nothing.
    EXPECT_GT(chapters, 0);
}

TEST_F(ManualTest, IsSelfContained)
{
    // One file beside the program: nothing fetched from elsewhere, nothing run.
    const QStringList forbidden = {
        QStringLiteral(R"re(<script)re"), QStringLiteral(R"re(<link\b)re"), QStringLiteral(R"re(<img\b)re"),
        QStringLiteral(R"re(<iframe)re"), QStringLiteral(R"re(<object)re"), QStringLiteral(R"re(<embed)re"),
        QStringLiteral(R"re(\bsrc\s*=)re"), QStringLiteral(R"re(@import)re"), QStringLiteral(R"re(url\s*\()re"),
    };
    // Each pattern is a case-insensitive regular expression, so <SCRIPT or URL( fail as well; src=
    // is caught on any element, and url( inside style text.
    for (const QString &pattern : forbidden) {
        const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
        EXPECT_FALSE(html.contains(expression)) << "the manual contains " << qPrintable(pattern);
    }
}

TEST_F(ManualTest, NamesTheButtonsOfTheMainWindowAndTheSettingsDialog)
{
    const QStringList captions = {
        QStringLiteral("Подключиться"), QStringLiteral("Отключиться"), QStringLiteral("Настройки"),
        QStringLiteral("О программе..."), QStringLiteral("Закрыть"),
        QStringLiteral("Сбросить максимальную температуру"), QStringLiteral("Сохранить и выйти"),
        QStringLiteral("Изменить"), QStringLiteral("Готово"), QStringLiteral("Справка"),
    };
    // visibleText is the rendered text, so markup inside a caption does not hide it: Сохранить
    // <b>и</b> выйти still matches. The search is case-sensitive and takes punctuation literally,
    // so "О программе..." needs three full stops, not an ellipsis sign.
    for (const QString &caption : captions)
        EXPECT_TRUE(visibleText.contains(caption)) << "missing caption " << qPrintable(caption);
}

TEST_F(ManualTest, NamesTheGroupsControlsAndLampsAsTheWindowsShowThem)
{
    const QStringList texts = {
        // main window
        QStringLiteral("Цифровое Температурное Реле Kelvo"), QStringLiteral("Температурные пороги"),
        QStringLiteral("Температура включения"), QStringLiteral("Дифференциал отключения"),
        QStringLiteral("Расцепление:"), QStringLiteral("Тревога:"), QStringLiteral("Вентиляция:"),
        QStringLiteral("Контроль вентиляции"), QStringLiteral("канал 1,2,3"), QStringLiteral("канал 1,2,3,4"),
        QStringLiteral("канал 4"), QStringLiteral("Текущая"), QStringLiteral("Максимальная"),
        QStringLiteral("Датчик 1:"), QStringLiteral("Датчик 4:"), QStringLiteral("Связь"),
        QStringLiteral("Адрес:"), QStringLiteral("Активность:"), QStringLiteral("Состояние:"),
        QStringLiteral("Подключен"), QStringLiteral("Отключен"), QStringLiteral("Скорость:"),
        QStringLiteral("Длительность:"), QStringLiteral("График температуры"), QStringLiteral("канал 1:"),
        QStringLiteral("Состояние Аварий"), QStringLiteral("РАСЦЕПЛ."), QStringLiteral("ТРЕВОГА"),
        QStringLiteral("ВЕНТИЛЯЦ."), QStringLiteral("ОТКАЗ"), QStringLiteral("ЗВУК"), QStringLiteral("ПРИЛОЖ."),
        QStringLiteral("Задержка включения реле:"), QStringLiteral("240 *C"), QStringLiteral("-40 *C"),
        // settings dialog
        QStringLiteral("Системные"), QStringLiteral("Фоновй цвет окна:"), QStringLiteral("Цвет текста:"),
        QStringLiteral("Номер порта:"), QStringLiteral("Скорость обмена:"), QStringLiteral("Биты данных:"),
        QStringLiteral("Стоповые биты:"), QStringLiteral("Контроль четности:"), QStringLiteral("Адрес устройства:"),
        QStringLiteral("Время чтения (мс):"), QStringLiteral("Время записи (мс):"), QStringLiteral("Звуки"),
        QStringLiteral("Приложения"), QStringLiteral("Отказ:"), QStringLiteral("Поверх всех окон"),
        QStringLiteral("Нет"), QStringLiteral("Чет"), QStringLiteral("Нечет"),
        // value input and about box
        QStringLiteral("Введите значение:"), QStringLiteral("О программе Kelvo"),
        // files and the switch
        QStringLiteral("Kelvo.dat"), QStringLiteral("-copy"), QStringLiteral("libKelvoLink.so"),
        QStringLiteral("~/.config/kelvo/ports"),
        QStringLiteral("mkdir -p ~/.config/kelvo/ports && ln -s /dev/ttyUSB0 ~/.config/kelvo/ports/COM3"),
        QStringLiteral("kelvo-relay-sim --com 1 --baud 2400"),
    };
    // Each text must be an exact, case-sensitive substring of the visible text, trailing colon
    // included: "Адрес:" does not match "Адрес :".
    for (const QString &text : texts)
        EXPECT_TRUE(visibleText.contains(text)) << "missing " << qPrintable(text);
}

TEST_F(ManualTest, QuotesTheMessagesTheUserMaySeeWordForWord)
{
    const QStringList messages = {
        QStringLiteral("Ошибка открытия COM порта."), QStringLiteral("Ошибка COM"),
        QStringLiteral("Невозможно получить настройки COM порта."),
        QStringLiteral("Невозможно сохранить настройки COM порта."),
        QStringLiteral("Невозможно получить настройки таймаутов COM порта."),
        QStringLiteral("Невозможно сохранить настройки таймаутов COM порта."),
        QStringLiteral("Невозможно установить новый размер буффера I/O COM порта."),
        QStringLiteral("Невозможно очистить буффер I/O COM порта."),
        QStringLiteral("Устройство вернуло ошибку:"), QStringLiteral("Функция -"), QStringLiteral("Код ошибки -"),
        QStringLiteral("(ILLEGAL FUNCTION)"), QStringLiteral("(ILLEGAL DATA ADDRESS)"),
        QStringLiteral("(ILLEGAL DATA VALUE)"), QStringLiteral("(SLAVE DEVICE FAILURE)"),
        QStringLiteral("(NEGATIVE ACKNOWLEDGE)"),
        QStringLiteral("Не удалося записать параметр в устройство, повторите попытку."),
        QStringLiteral("Ошибка записи"),
        QStringLiteral("В данный момент программа подключена к прибору. Отключитесь от прибора и повторите попытку."),
        QStringLiteral("Обнаружен запуск второй копии. Запуск невозможен."),
        QStringLiteral("Enter an integer."), QStringLiteral("Необратимое исключение. Программа будет закрыта."),
        QStringLiteral("Восспроизвести звук."), QStringLiteral("Запустить программу."),
    };
    // Each message must appear exactly as written here, punctuation and spelling included.
    for (const QString &message : messages)
        EXPECT_TRUE(visibleText.contains(message)) << "missing message " << qPrintable(message);
}

TEST_F(ManualTest, SpeaksOnlyOfThisProgramOnThisSystem)
{
    // Searches the raw html rather than visibleText, so comments, attribute values and link
    // targets count as well.
    const QStringList forbidden = {
        QStringLiteral(R"re(help\.chm)re"), QStringLiteral(R"re(\.chm\b)re"),  QStringLiteral(R"re(windows)re"),
        QStringLiteral(R"re(win32)re"),     QStringLiteral(R"re(\.dll\b)re"),  QStringLiteral(R"re(\.exe\b)re"),
        QStringLiteral(R"re(драйвер)re"),   QStringLiteral(R"re(ShellExecute)re"),
    };
    // windows, win32 and драйвер have no word boundaries and the match ignores case, so they also
    // match inside longer words such as Windows or драйвера.
    for (const QString &pattern : forbidden) {
        const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
        // Only the first match of each pattern is reported, with 80 characters from 40 before it;
        // qMax keeps the start at 0 near the beginning, so a match at 10 shows html.mid(0, 80).
        const QRegularExpressionMatch match = expression.match(html);
        EXPECT_FALSE(match.hasMatch()) << "the manual says \"" << qPrintable(match.captured(0))
                                       << "\" near: " << qPrintable(html.mid(qMax(0, match.capturedStart() - 40), 80));
    }
}

} // namespace
} // namespace kelvo::test
