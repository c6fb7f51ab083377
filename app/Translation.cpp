#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QStringList>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <zlib.h>

#include "platform/qt/Caption.h"

namespace app {

namespace {

QStringList& TranslationTable()
{
    static QStringList rows;
    return rows;
}

// Component identity -> its caption when first translated. A component's row goes when the
// component does: a later one at the same address must not inherit its English text.
std::unordered_map<quintptr, QString>& OriginalCaptions()
{
    static std::unordered_map<quintptr, QString> captions;
    return captions;
}

// Designed components carry names; Qt's own inner widgets (scroll bars, tab-bar arrows, the
// page stack) have none or a "qt_" name and are walked through but never relabelled.
bool IsDesignedComponent(const QObject* component)
{
    const QString name = component->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

QString DesignedLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

// A drop-down list's items, from the English text each item carries since it was first
// translated. Only the texts change: what an item stands for is its data (a method, a zoom).
void TranslateItems(QComboBox* combo)
{
    for (int i = 0; i < combo->count(); ++i) {
        QVariant english = combo->itemData(i, kEnglishItemRole);
        if (!english.isValid()) {
            english = combo->itemText(i);
            combo->setItemData(i, english, kEnglishItemRole);
        }
        combo->setItemText(i, TranslateText(english.toString()));
    }
}

} // namespace

QString TranslationKey(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper();
}

QString TranslateText(const QString& text)
{
    const QString key = TranslationKey(text);
    QString value;
    for (const QString& row : TranslationTable()) {
        int separator = row.indexOf(QLatin1Char('='));
        if (separator < 0)
            continue;
        if (row.left(separator).compare(key, Qt::CaseInsensitive) == 0) {
            value = row.mid(separator + 1);
            break;
        }
    }
    value.replace(QLatin1Char('|'), QLatin1String("\r\n"));
    return value.isEmpty() ? text : value;
}

void LoadTranslationTable(const QString& file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\": %2")
                                     .arg(QDir::toNativeSeparators(file), input.errorString())
                                     .toStdString());
    QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("Cannot read file \"%1\": %2")
                                     .arg(QDir::toNativeSeparators(file), input.errorString())
                                     .toStdString());
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    TranslationTable() = text.split(QLatin1Char('\n'));
}

// Language codes come in either case ("en" from the settings, "EN" from the flag), and the tables
// were made for a file system that ignores case; so on ours a table is found without regard to it.
// A code is only ever the name of a table in lang/, never a path: the code in config.txt is the
// user's to edit, and "../../x" must not load a file from elsewhere.
static QString FindLanguageFile(const QString& code)
{
    const QString name = code + QStringLiteral(".txt");
    const QStringList entries = QDir(QStringLiteral("lang")).entryList(QDir::Files);
    if (entries.contains(name))
        return QStringLiteral("lang/") + name;
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("lang/") + entry;
    return QString();
}

// Qt's own texts, the buttons of the message boxes and its file dialogs among them, speak the
// language of the table where Qt carries a translation for it, and English where it does not. The
// codes are those of the tables, so Dutch comes as "NO".
static void FollowWithToolkitTexts(const QString& code)
{
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    QString language = code.trimmed().toLower();
    if (language == QLatin1String("no"))
        language = QStringLiteral("nl");
    if (language.isEmpty() || language == QLatin1String("en"))
        return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator.get()))
        installed = std::move(translator);
}

void TranslateWindow(const QString& code, QObject* window)
{
    const QString path = FindLanguageFile(code);
    if (!path.isEmpty()) {
        LoadTranslationTable(path);
        FollowWithToolkitTexts(code);
    }
    if (window)
        TranslateCaptions(window);
}

void TranslateCaptions(QObject* window)
{
    TranslateComponent(window);
    TranslateOwnedComponents(window);
    const QList<QMenuBar*> bars = window->findChildren<QMenuBar*>();
    for (QMenuBar* bar : bars)
        platform::AssignMnemonics(bar);
    // The window may size controls to their new texts.
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window, &changed);
}

void TranslateComponent(QObject* component)
{
    if (!IsDesignedComponent(component))
        return;
    if (auto* combo = qobject_cast<QComboBox*>(component)) {
        TranslateItems(combo);
        return;
    }
    std::optional<QString> current = platform::CaptionOf(component);
    if (!current)
        return;
    // Menus and their items carry Alt letters that are given after each translation.
    if (qobject_cast<QAction*>(component) || qobject_cast<QMenu*>(component))
        current = platform::WithoutMnemonic(*current);
    auto identity = reinterpret_cast<quintptr>(component);
    auto [row, added] = OriginalCaptions().try_emplace(identity, *current);
    if (added)
        QObject::connect(component, &QObject::destroyed, [identity] { OriginalCaptions().erase(identity); });
    const QString& english = row->second;
    // The tables key captions by their designed text, whose line breaks are CR LF; the compiled
    // form hands them over with LF alone.
    const QString designed = DesignedLineBreaks(english);
    const QString translated = TranslateText(designed);
    platform::SetCaption(component, translated == designed ? english : translated);
}

void TranslateOwnedComponents(QObject* owner)
{
    const QObjectList children = owner->children();
    for (QObject* child : children) {
        // The file dialogs are the platform's own windows with their own language.
        if (child->inherits("QDialog"))
            continue;
        TranslateComponent(child);
        if (!child->children().isEmpty())
            TranslateOwnedComponents(child);
    }
}

QStringList TranslatedFileFilters(const QStringList& filters)
{
    // Marked here for the tables; the filters themselves are the viewer's.
    static const char* const names[] = {QT_TR_NOOP("All supported")};
    QStringList translated;
    for (QString filter : filters) {
        for (const char* name : names)
            if (filter.startsWith(QLatin1String(name) + QLatin1String(" (")))
                filter.replace(0, int(std::strlen(name)), TranslateText(QString::fromUtf8(name)));
        translated << filter;
    }
    return translated;
}

QString TranslateError(const QString& text)
{
    static const char* const sentences[] = {
        QT_TR_NOOP("Cannot open the picture \"%1\": %2"),
        QT_TR_NOOP("Cannot read the picture \"%1\": %2"),
        QT_TR_NOOP("Cannot decode the picture \"%1\": %2"),
        QT_TR_NOOP("Cannot write the picture \"%1\": %2"),
    };
    static const char* const reasons[] = {
        QT_TR_NOOP("the file is empty"),
        QT_TR_NOOP("the file is too large"),
        QT_TR_NOOP("the picture is empty"),
        QT_TR_NOOP("not enough memory"),
        QT_TR_NOOP("unknown format"),
        QT_TR_NOOP("no file name given"),
    };
    for (const char* sentence : sentences) {
        const QString english = QString::fromUtf8(sentence);
        const QString lead = english.left(english.indexOf(QLatin1String("%1")));  // up to the opening quote
        const qsizetype end = text.indexOf(QLatin1String("\": "), lead.size());
        if (!text.startsWith(lead) || end < 0)
            continue;
        const QString translated = TranslateText(english);
        if (translated == english)
            return text;
        const QString file = text.mid(lead.size(), end - lead.size());
        const QString reason = text.mid(end + 3);
        QString shown = QLatin1Char('"') + reason + QLatin1Char('"');
        for (const char* ours : reasons)
            if (reason == QLatin1String(ours))
                shown = TranslateText(reason);
        return translated.arg(file, shown);
    }
    return text;
}

} // namespace app
